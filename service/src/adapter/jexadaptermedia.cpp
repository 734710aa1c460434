// The controller's virtual-media devices.
#include "jexadapter.h"

#include "global.h"
#include "hintentjson.h"
#include "namespaceconstants.h"
#include "logger.h"
#include "restoperations.h"
#include "restresults.h"

namespace {

// Looked for in the body of a refused PATCH, to tell a busy device from other bad requests.
const char kBusy[] = "Maximum number of connections are already established";

// A link is a text path; a number, a list or a null (read as the text "null") in its place is none.
QString odataId(const CHIntent &object)
{
    bool ok = false;
    const QString link =
        object.getMemberType(KEY_ODATA_ID) == QMetaType::QString ? object.getString(KEY_ODATA_ID, ok) : QString();
    return link.startsWith('/') ? link : QString();
}

// A single object where a list is expected counts as a list of one.
HIntentList members(const HSharedPtr &collection)
{
    bool ok = false;
    // This changes the collection in place, so the list read on the next line also covers a lone
    // object.
    collection->convertMemberToList(KEY_MEMBERS);
    return collection->getHIntentList(KEY_MEMBERS, ok);
}

} // namespace

// Searches once per media kind and remembers the path under the lower-case name, so "DVD" and
// "dvd" share one entry. A failed search is not remembered, and the next call looks again; uri is
// then left untouched.
int CJexAdapter::getVirtualMediaPath(QString &uri, const QString &mediaType)
{
    // One device per media kind: a floppy's eject must never act on the DVD found before it.
    const QString kind = mediaType.toLower();
    if (!m_virtualMediaPaths.contains(kind)) {
        const QString found = findVirtualMediaDevice(mediaType);
        if (found.isEmpty())
            return 1;
        m_virtualMediaPaths.insert(kind, found);
    }
    uri = m_virtualMediaPaths.value(kind);
    return 0;
}

// Follows the links from the managers collection to each manager, its virtual-media collection and
// that collection's devices, and returns the first device whose media types include the one asked
// for. Only an unreadable managers collection ends the search at once; a bad link or failed read
// further down skips just that manager or device.
QString CJexAdapter::findVirtualMediaDevice(const QString &mediaType)
{
    HSharedPtr managers;
    QString etag;
    if (getResource(m_managersUri, managers, etag) != 0)
        return QString();
    for (const HSharedPtr &member : members(managers)) {
        HSharedPtr manager, collection;
        const QString managerUri = member ? odataId(*member) : QString();
        if (managerUri.isEmpty() || getResource(managerUri, manager, etag) != 0)
            continue;
        bool ok = false;
        const HSharedPtr media = manager->getHIntent(KEY_VIRTUAL_MEDIA, ok);
        if (!media || odataId(*media).isEmpty() || getResource(odataId(*media), collection, etag) != 0)
            continue;
        for (const HSharedPtr &entry : members(collection)) {
            HSharedPtr device;
            const QString deviceUri = entry ? odataId(*entry) : QString();
            if (deviceUri.isEmpty() || getResource(deviceUri, device, etag) != 0)
                continue;
            if (device->getStringList(KEY_MEDIA_TYPES, ok).contains(mediaType, Qt::CaseInsensitive))
                return deviceUri;
        }
    }
    return QString();
}

// The changing calls go through here. uri holds a device path only when the result is true.
bool CJexAdapter::deviceToChange(QString &uri, const QString &mediaType)
{
    const int found = getVirtualMediaPath(uri, mediaType);
    TLOG(LOG_INFO, QString("Virtual Media path:%1").arg(uri));
    if (found != 0)
        TLOG(LOG_INFO, "Not able to retreive the virtual media path");
    return found == 0;
}

// A false answer does not prove that the drive is empty: a device not found, a failed read and a
// missing Inserted member give it too. The etag comes from the read of the device.
bool CJexAdapter::isVirtualMediaInserted(const QString &mediaType, QString &etag)
{
    QString uri;
    const int found = getVirtualMediaPath(uri, mediaType);
    TLOG(LOG_INFO, QString("Virtual Media path:%1").arg(uri));
    if (found != 0) {
        TLOG(LOG_INFO, "Unable to get Virtual Media path");
        return false;
    }
    HSharedPtr device;
    if (int code = getResource(uri, device, etag)) {
        TLOG(LOG_INFO, QString("GET REST call error code = %1 for %2").arg(code).arg(uri));
        return false;
    }
    bool ok = false;
    // The value counts only if the member could be read, hence the second test of ok.
    const bool inserted = device->getBool(KEY_INSERTED, ok) && ok;
    TLOG(LOG_INFO, QString("Ostrel Virtual media is mounted :%1").arg(inserted ? "YES" : "NO"));
    return inserted;
}

// Gives 1 when no device is found and otherwise the code of the PATCH, with one refusal singled
// out as kMediaBusy.
int CJexAdapter::insertVirtualMedia(const QString &imageUrl, const QString &mediaType, QString &etag)
{
    QString uri;
    if (!deviceToChange(uri, mediaType))
        return 1;
    CHIntent body;
    body.setString("Image", imageUrl);
    // Only a DVD carries the vendor block, nested under KEY_OEM and m_oemKey. It says outright
    // that the server is not to boot from the image at its next reset. For other kinds the body is
    // the image address alone.
    if (mediaType.compare("DVD", Qt::CaseInsensitive) == 0) {
        HSharedPtr boot(new CHIntent);
        boot->setBool("BootOnNextServerReset", false);
        HSharedPtr oem(new CHIntent);
        oem->setHIntent(m_oemKey, boot, true);
        body.setHIntent(KEY_OEM, oem, true);
    }
    // Judged by the PATCH's own answer: the read of the device after it says nothing of a refusal.
    QByteArray responseBody;
    const int code = performOperation(OP_RAWPATCH, uri, responseBody, etag, body, true);
    // Both signs are needed. A bad request with another text, or this text under another code, is
    // returned with its code unchanged.
    if (code == RestResult::kBadRequest && QString::fromUtf8(responseBody.constData()).contains(kBusy, Qt::CaseInsensitive))
        return RestResult::kMediaBusy;
    return code;
}

// Ejecting means setting Image to a JSON null. The body is parsed from text to obtain that null;
// an empty string would be a different value.
int CJexAdapter::ejectVirtualMedia(const QString &mediaType)
{
    QString uri;
    if (!deviceToChange(uri, mediaType))
        return 1;
    const HSharedPtr body = getHIntentFromJSON("{\"Image\": null}");
    if (!body) {
        TLOG(LOG_INFO, "json hintent is null");
        return 1;
    }
    QByteArray responseBody;
    QString etag;
    const int code = performOperation(OP_RAWPATCH, uri, responseBody, etag, *body, true);
    TLOG(LOG_INFO, QString("ret:%1").arg(code));
    return code;
}
