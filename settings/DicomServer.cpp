#include "settings/DicomServer.h"

#include "foundation/PathUtils.h"

namespace {

QString WithTrailingSlash(const QString& text)
{
    if (text.isEmpty() || text.endsWith(u'/') || text.endsWith(u'\\'))
        return text;
    return text + u'/';
}

} // namespace

DicomServer::DicomServer(QStringView aeTitle_, QStringView ip_, QStringView description_, std::uint16_t port_,
                         std::int32_t protocol_, bool enabledForReceive_, bool enabledForSend_,
                         std::int32_t activeDownloads_, std::int32_t searchWildCards_)
    : aeTitle(aeTitle_.toString()), ip(ip_.toString()), description(description_.toString()), port(port_),
      enabledForReceive(enabledForReceive_), enabledForSend(enabledForSend_), kind(KindDimse), protocol(protocol_),
      id(QUuid::createUuid()), searchWildCards(searchWildCards_), activeDownloads(activeDownloads_), authType(AuthNone)
{
}

DicomServer::DicomServer(QStringView url_, QStringView qidoPath_, QStringView wadoPath_, QStringView stowPath_,
                         QStringView description_, bool enabledForReceive_, bool enabledForSend_,
                         std::int32_t activeDownloads_, std::int32_t searchWildCards_, std::int32_t authType_,
                         QStringView user_, QStringView password_)
    : description(description_.toString()), port(0), enabledForReceive(enabledForReceive_),
      enabledForSend(enabledForSend_), kind(KindDicomWeb), protocol(ProtocolWado), id(QUuid::createUuid()),
      searchWildCards(searchWildCards_), activeDownloads(activeDownloads_), url(url_.toString()),
      qidoPath(qidoPath_.toString()), wadoPath(wadoPath_.toString()), stowPath(stowPath_.toString()),
      user(user_.toString()), password(password_.toString()), authType(authType_)
{
}

QString DicomServer::GetUrl() const
{
    return WithTrailingSlash(url);
}

QString DicomServer::GetQidoUrl() const
{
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
    if (kind == KindDicomWeb)
        return GetUrl();
    return QString();
}

QString DicomServer::GetDisplayName() const
{
    if (kind == KindDimse)
        return QStringLiteral("%1(%2-%3)").arg(description, aeTitle, GetAddress());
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
