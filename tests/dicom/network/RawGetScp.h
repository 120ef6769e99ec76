#pragma once
// A C-GET provider in the test process that sends its instances as their
// bytes stand: every C-GET request is answered with a C-STORE sub-operation
// per instance, its data set written as raw PDVs (nothing on this side parses
// or re-encodes it), then the final response with the counts. It records the
// status the C-GET user answered each sub-operation with.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class RawGetScp
{
public:
    struct Instance {
        std::string sopClass;
        std::string sopInstance;
        QByteArray dataset; // in the transfer syntax the provider was started with
    };

    RawGetScp() = default;
    ~RawGetScp();
    RawGetScp(const RawGetScp&) = delete;
    RawGetScp& operator=(const RawGetScp&) = delete;

    // Listens on a free port of 127.0.0.1 as `aeTitle`, on a thread of its own, and sends `instances` for
    // every C-GET, each in `transferSyntax` (accepted for their storage classes, in both roles).
    bool Start(const std::string& aeTitle, const std::string& transferSyntax, std::vector<Instance> instances);
    void Stop();
    std::uint16_t Port() const { return m_port; }
    // The status of each sub-operation, in the order sent (none where no response came), of every C-GET.
    std::vector<std::optional<std::uint16_t>> Statuses() const;

private:
    void Serve();
    void ServeAssociation(T_ASC_Association* association);
    void AnswerGet(T_ASC_Association* association, T_ASC_PresentationContextID presId, std::uint16_t messageId);

    std::string m_aeTitle;
    std::string m_syntax;
    std::vector<Instance> m_instances;
    T_ASC_Network* m_network = nullptr;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::optional<std::uint16_t>> m_statuses;
};
