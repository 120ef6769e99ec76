/*
 * Builds the two kinds of DICOM node and derives their addresses and display texts. The
 * constructor sets kind, and GetAddress and GetDisplayName branch on it. URL parts are stored as
 * given; the slashes are added each time an address is read.
 */
#include "settings/DicomServer.h"

#include "foundation/PathUtils.h"

namespace {

// "host/dicom" becomes "host/dicom/", while "host/dicom/" is returned unchanged.
QString WithTrailingSlash(const QString& text)
{
    // An empty text stays empty, so an unset URL does not turn into "/".
    if (text.isEmpty() || text.endsWith(u'/') || text.endsWith(u'\\'))
        return text;
    return text + u'/';
}

} // namespace

// Draws a new id on each call, so two nodes built from equal arguments are still different nodes;
// only a copy shares the id. The URL, path and login fields stay empty.
DicomServer::DicomServer(QStringView aeTitle, QStringView ip, QStringView description, std::uint16_t port,
                         std::int32_t protocol, bool enabledForReceive, bool enabledForSend,
                         std::int32_t activeDownloads, std::int32_t searchWildCards)
    : aeTitle(aeTitle.toString()), ip(ip.toString()), description(description.toString()), port(port),
      enabledForReceive(enabledForReceive), enabledForSend(enabledForSend), kind(KindDimse), protocol(protocol),
      id(QUuid::createUuid()), searchWildCards(searchWildCards), activeDownloads(activeDownloads), authType(AuthNone)
{
}

// Port and protocol are not parameters here: the port is 0 and the protocol is WADO. aeTitle and
// ip stay empty.
DicomServer::DicomServer(QStringView url, QStringView qidoPath, QStringView wadoPath, QStringView stowPath,
                         QStringView description, bool enabledForReceive, bool enabledForSend,
                         std::int32_t activeDownloads, std::int32_t searchWildCards, std::int32_t authType,
                         QStringView user, QStringView password)
    : description(description.toString()), port(0), enabledForReceive(enabledForReceive),
      enabledForSend(enabledForSend), kind(KindDicomWeb), protocol(ProtocolWado), id(QUuid::createUuid()),
      searchWildCards(searchWildCards), activeDownloads(activeDownloads), url(url.toString()),
      qidoPath(qidoPath.toString()), wadoPath(wadoPath.toString()), stowPath(stowPath.toString()),
      user(user.toString()), password(password.toString()), authType(authType)
{
}

QString DicomServer::GetUrl() const
{
    return WithTrailingSlash(url);
}

QString DicomServer::GetQidoUrl() const
{
    // The base passed on already ends in a slash unless it is empty, and the combined address gets
    // one too.
    return WithTrailingSlash(CombineUrl(GetUrl(), qidoPath));
}

QString DicomServer::GetStowUrl() const
{
    return WithTrailingSlash(CombineUrl(GetUrl(), stowPath));
}

QString DicomServer::GetAddress() const
{
    if (kind == KindDimse)
        return QStringLiteral("%1:%2").arg(ip, QString::number(port));
    // Any other kind has no address and yields an empty string.
    if (kind == KindDicomWeb)
        return GetUrl();
    return QString();
}

QString DicomServer::GetDisplayName() const
{
    // Description "Archive", AE title "PACS1", ip "host" and port 104 give
    // "Archive(PACS1-host:104)". Passing all texts in one arg call keeps a "%2" inside the
    // description from being replaced.
    if (kind == KindDimse)
        return QStringLiteral("%1(%2-%3)").arg(description, aeTitle, GetAddress());
    // Shows the STOW address, not the base URL that GetAddress returns.
    if (kind == KindDicomWeb)
        return QStringLiteral("%1(%2)").arg(description, GetStowUrl());
    return description;
}

QString RetrieveMethodName(std::int32_t protocol)
{
    switch (protocol) {
    case DicomServer::ProtocolCGet:
        return QStringLiteral("C-GET");
    case DicomServer::ProtocolCMove:
        return QStringLiteral("C-MOVE");
    case DicomServer::ProtocolWado:
        return QStringLiteral("WADO-RS");
    default:
        return QString();
    }
}
