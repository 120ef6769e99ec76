#pragma once
// A small query provider in the test process, for answers the real peers
// never give: a series answer without its Series Instance UID, a long slow
// answer, a final failure status, silence after the request.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/scp.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

class FindTestScp : public DcmSCP
{
public:
    struct Behaviour {
        std::vector<DcmDataset> answers;    // sent as pending responses, in order
        std::chrono::milliseconds delay{0}; // before each answer
        Uint16 finalStatus = 0x0000;        // of the last response
        bool silentAfterRequest = false;    // never answers a C-FIND
    };

    explicit FindTestScp(Behaviour behaviour);
    ~FindTestScp() override;

    // Listens on a free port of 127.0.0.1 on a thread of its own as "FINDSCP".
    bool Start();
    void Stop();
    std::uint16_t Port() const { return port; }
    // C-FIND requests received so far.
    int Requests() const { return requests.load(); }
    // Specific Character Set of the last request's identifier, empty when it had none.
    std::string LastRequestCharset() const;

protected:
    OFCondition handleIncomingCommand(T_DIMSE_Message* incomingMsg,
                                      const DcmPresentationContextInfo& presInfo) override;
    OFBool stopAfterConnectionTimeout() override { return stop.load(); }
    OFBool stopAfterCurrentAssociation() override { return stop.load(); }

private:
    bool Wait(std::chrono::milliseconds duration) const;

    Behaviour behaviour;
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    mutable std::mutex mutex;
    std::string lastCharset;
    std::uint16_t port = 0;
    std::thread thread;
};
