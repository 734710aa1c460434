/*
 * Converts CHIntent objects to and from JSON text and keeps them as files in one metadata
 * directory. Writing walks the members recursively, with serializeHIntentToJSON and valueText
 * calling each other for nested objects; reading parses with JsonCpp and rebuilds the tree through
 * convertObject and convertArray, which also call each other. Files are replaced through a
 * temporary file in the same directory, so a reader sees the old content or the new, not a
 * mixture. Text that cannot be parsed or converted is moved aside when it came from a metadata
 * file. Cleanup of leftover temporary files relies on writers holding CMetadataFileLock for the
 * name they write.
 */
#include "hintentjson.h"

#include "metadatafilelock.h"

#include "global.h"
#include "logger.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>

#include <json/json.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kMetadataDir[] = "/opt/tamsel/vital";

QString quoted(const QString &text)
{
    return QLatin1Char('"') + escapeJSONString(text) + QLatin1Char('"');
}

QString numberText(double value)
{
    // JSON has no NaN or infinity; a bare "nan" would make the whole text unreadable.
    return std::isfinite(value) ? doubleToText(value) : QStringLiteral("null");
}

// Format is called once per item and must return finished JSON text, since the pieces are joined
// without further escaping. An empty list gives "[]", which is not empty text, so its member is
// still written.
template <typename List, typename Format> QString arrayText(const List &items, Format format)
{
    QStringList texts;
    for (const auto &item : items)
        texts.append(format(item));
    return QLatin1Char('[') + texts.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The value text of one member; empty for what is not written.
QString valueText(const QVariant &value)
{
    const int type = value.userType();
    if (type == QMetaType::LongLong)
        return QString::number(value.toLongLong());
    if (type == QMetaType::Bool)
        return boolText(value.toBool());
    if (type == QMetaType::Double)
        return numberText(value.toDouble());
    if (type == QMetaType::QString) {
        const QString text = value.toString();
        // A JSON null reads back as the text "null"; every other text stays a string.
        return text == QLatin1String("null") ? text : quoted(text);
    }
    if (type == QMetaType::QStringList)
        return arrayText(value.toStringList(), quoted);
    if (type == CHIntent::s_intListType)
        return arrayText(value.value<IntList>(), [](qlonglong item) { return QString::number(item); });
    if (type == CHIntent::s_doubleListType)
        return arrayText(value.value<DoubleList>(), numberText);
    if (type == CHIntent::s_boolListType)
        return arrayText(value.value<BoolList>(), boolText);
    if (type == CHIntent::s_hSharedPtrType) {
        const HSharedPtr child = value.value<HSharedPtr>();
        // A null child gives empty text, so the member vanishes from the output instead of
        // appearing as null.
        return child ? serializeHIntentToJSON(*child) : QString();
    }
    if (type == CHIntent::s_hIntentListType) {
        QStringList texts;
        for (const HSharedPtr &child : value.value<HIntentList>())
            if (child)
                texts.append(serializeHIntentToJSON(*child));
        return QLatin1Char('[') + texts.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    // Reached by a type that no branch names, for example a QVariant holding a plain
    // QMetaType::Int; the member is then left out.
    return QString();
}

// Conversion of a parsed value; false when an array holds a value that is not text.
bool convertObject(const Json::Value &value, const QString &className, HSharedPtr &result, QString &error);

// Sorts the elements into objects and texts, then stores one of the two lists under name. Numbers
// and nested arrays stop the conversion, and the false result passes up through every enclosing
// object, so one such element rejects the whole document.
bool convertArray(CHIntent &object, const QString &name, const Json::Value &array, QString &error)
{
    HIntentList objects;
    QStringList texts;
    for (const Json::Value &element : array) {
        switch (element.type()) {
        // A null element is dropped and leaves no gap: ["a",null,"b"] becomes a list of two texts.
        case Json::nullValue:
            break;
        case Json::objectValue: {
            HSharedPtr child;
            if (!convertObject(element, name, child, error))
                return false;
            objects.append(child);
            break;
        }
        case Json::stringValue:
            texts.append(QString::fromUtf8(element.asCString()));
            break;
        case Json::booleanValue:
            texts.append(boolText(element.asBool()));
            break;
        default:
            error = QStringLiteral("Type is not convertible to string (member %1)").arg(name);
            return false;
        }
    }
    // The larger group wins and the other is discarded; a tie goes to the texts. [{},{},"a"] keeps
    // two objects, while [{},"a"] keeps just "a". An empty array is a 0 to 0 tie and is stored as
    // an empty string list.
    if (objects.size() > texts.size())
        object.setHIntentList(name, objects, false);
    else
        object.setStringList(name, texts);
    return true;
}

// Integers keep every digit as 64-bit integers; only those beyond the signed range become doubles.
void convertNumber(CHIntent &object, const QString &name, const Json::Value &number)
{
    // The signed maximum is 9223372036854775807. That value stored as unsigned still fits and goes
    // through the second branch; 9223372036854775808 falls to the last one and may lose digits as
    // a double. The range check must come before the cast to qint64.
    if (number.type() == Json::intValue)
        object.setLongLong(name, number.asInt64());
    else if (number.type() == Json::uintValue && number.asUInt64() <= quint64(std::numeric_limits<qint64>::max()))
        object.setLongLong(name, qint64(number.asUInt64()));
    else
        object.setDouble(name, number.asDouble());
}

bool convertObject(const Json::Value &value, const QString &className, HSharedPtr &result, QString &error)
{
    // Three outcomes are possible: true with an object, true with a null result when value is not
    // an object, and false with error set. Callers that need an object must therefore test result
    // as well as the return value.
    result.reset();
    if (!value.isObject())
        return true;
    HSharedPtr object(CHIntent::createInstance(className, true));
    for (auto it = value.begin(); it != value.end(); ++it) {
        const QString name = QString::fromStdString(it.name());
        const Json::Value &member = *it;
        switch (member.type()) {
        case Json::nullValue:
            // Stored as the text "null", which valueText writes back without quotes, so a null
            // member survives a round trip.
            object->setCString(name, "null");
            break;
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            convertNumber(*object, name, member);
            break;
        case Json::stringValue:
            object->setCString(name, member.asCString());
            break;
        case Json::booleanValue:
            object->setBool(name, member.asBool());
            break;
        case Json::objectValue: {
            HSharedPtr child;
            // The member's name serves as the class name of the nested object, just as
            // convertArray does for the objects in a list.
            if (!convertObject(member, name, child, error))
                return false;
            object->setHIntent(name, child, false);
            break;
        }
        case Json::arrayValue:
            if (!convertArray(*object, name, member, error))
                return false;
            break;
        }
    }
    // Assigned only after every member has converted, so a failure midway leaves result null
    // rather than half filled.
    result = object;
    return true;
}

// Parses and converts; true only for a JSON object that converted. Logs why a
// convertible-looking text could not be converted.
bool parseObject(const QByteArray &bytes, HSharedPtr &result)
{
    result.reset();
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        // The text is passed as a begin and end pointer, so its length comes from bytes.size() and
        // not from a terminator.
        if (!reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &root, &errors))
            return false;
    } catch (const std::exception &) {
        // Nesting beyond the reader's stack limit is reported by an exception.
        return false;
    }
    // The reader can also accept an array or a bare value at the top level; those count as failure
    // here.
    if (!root.isObject())
        return false;
    result = getHIntentFromJSONValue(root);
    return bool(result);
}

} // namespace

// Returns the text without surrounding quotes; quoted adds them. Characters outside the cases
// below, including non-ASCII ones, pass through unchanged.
QString escapeJSONString(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': escaped += QLatin1String("\\\\"); break;
        case '"': escaped += QLatin1String("\\\""); break;
        case '\n': escaped += QLatin1String("\\n"); break;
        case '\r': escaped += QLatin1String("\\r"); break;
        case '\t': escaped += QLatin1String("\\t"); break;
        case '\b': escaped += QLatin1String("\\b"); break;
        case '\f': escaped += QLatin1String("\\f"); break;
        default:
            if (c.unicode() < 0x20)
                escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                escaped += c;
        }
    }
    return escaped;
}

QString serializeHIntentToJSON(const CHIntent &object)
{
    QStringList body;
    // The output follows the order of getMemberNames. If every member is skipped the result is
    // "{}", not empty text.
    for (const QString &name : object.getMemberNames()) {
        if (CHIntent::isActiveRecordMember(name))
            continue;
        const QVariant *value = object.findMember(name);
        const QString text = value ? valueText(*value) : QString();
        if (!text.isEmpty())
            body.append(quoted(name) + QLatin1Char(':') + text);
    }
    return QLatin1Char('{') + body.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString getJSONFromHIntent(const HSharedPtr &object)
{
    return object ? serializeHIntentToJSON(*object) : QString();
}

HSharedPtr convertJSONValueToHIntent(const Json::Value &value, const QString &className)
{
    HSharedPtr result;
    QString error;
    if (!convertObject(value, className, result, error)) {
        TLOG(LOG_ERROR, QStringLiteral("JSON conversion failed: %1").arg(error));
        return HSharedPtr();
    }
    return result;
}

HSharedPtr getHIntentFromJSONValue(const Json::Value &value)
{
    return convertJSONValueToHIntent(value, QStringLiteral("anonymous"));
}

HSharedPtr getHIntentFromJSON(const QString &text)
{
    if (text.isEmpty())
        return HSharedPtr();
    HSharedPtr result;
    // The return value can be ignored because parseObject resets result first and leaves it null
    // on failure.
    parseObject(text.toUtf8(), result);
    // An object without members is treated like no object, so "{}" gives null here, whereas
    // getHIntentFromMetadataFile returns it as a valid empty object.
    if (result && result->getMemberNames().isEmpty())
        return HSharedPtr();
    return result;
}

// --- metadata files ---

namespace {

// Loops because write may accept fewer bytes than asked: if 4 of 10 are taken, data moves on by 4
// and 6 remain. A result of zero counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// A new or renamed directory entry reaches the disk only when the directory itself is synced. This
// is best effort: failures are not reported.
void syncDirectory(const QByteArray &directory)
{
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool replaceFile(const QString &path, const QByteArray &content, FilePlacement placement)
{
    const QByteArray target = QFile::encodeName(path);
    // Being next to the target keeps both names on one file system, which rename and link require.
    // mkostemp overwrites the six X characters in this buffer.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The data must be synced before the target name points to it; otherwise a crash could leave
    // that name on a file with missing content.
    bool ok = writeAll(fd, content) && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    // close stands on the left of && so that the descriptor is released even when an earlier step
    // failed.
    ok = ::close(fd) == 0 && ok;
    // A link fails where a file stands, where a rename would replace it; the temporary name goes
    // either way.
    const bool absentOnly = placement == FilePlacement::OnlyIfAbsent;
    ok = ok && (absentOnly ? ::link(temporary.constData(), target.constData())
                           : ::rename(temporary.constData(), target.constData())) == 0;
    // After a successful link the file has two names, and removing the temporary one leaves the
    // target intact. After a successful rename the temporary name no longer exists.
    if (!ok || absentOnly)
        ::unlink(temporary.constData());
    if (!ok)
        return false;
    syncDirectory(QFile::encodeName(QFileInfo(path).absolutePath()));
    return true;
}

QString metadataFilePath(const QString &name)
{
    return QLatin1String(kMetadataDir) + QLatin1Char('/') + name + QLatin1String(".json");
}

bool createMetadataDirectory()
{
    // The parent directories get the default mode; only the last level is created with 0700 below.
    QDir().mkpath(QFileInfo(QLatin1String(kMetadataDir)).absolutePath());
    if (::mkdir(kMetadataDir, 0700) != 0 && errno != EEXIST)
        return false;
    // An existing directory may have been made with a wider mode; it holds credentials.
    struct stat info {};
    if (::stat(kMetadataDir, &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // The mask covers the set-id and sticky bits too, so 0755 and 01700 both lead to chmod.
    return (info.st_mode & 07777) == 0700 || ::chmod(kMetadataDir, 0700) == 0;
}

void writeHIntentToMetadataFile(const HSharedPtr &object, const QString &name, bool *ok)
{
    // Set first so that each early return reports failure without further code.
    if (ok)
        *ok = false;
    if (!object)
        return;
    const QByteArray content = getJSONFromHIntent(object).toUtf8();
    const QString path = metadataFilePath(name);
    TLOG(LOG_INFO, QStringLiteral("Writing to Metadata in File: %1").arg(path));
    const bool written = createMetadataDirectory() && replaceFile(path, content);
    if (ok)
        *ok = written;
}

HSharedPtr getHIntentFromMetadataFile(const QString &name, bool *ok)
{
    if (ok)
        *ok = false;
    const QString path = metadataFilePath(name);
    QFile file(path);
    // A file that cannot be opened or is empty gives null with ok false and stays where it is;
    // only content that parseObject rejects is moved.
    if (!file.open(QIODevice::ReadOnly))
        return HSharedPtr();
    const QByteArray content = file.readAll();
    file.close();
    if (content.isEmpty())
        return HSharedPtr();

    HSharedPtr result;
    if (!parseObject(content, result)) {
        // Kept aside so that defaults written by the caller do not destroy what is left of it.
        const QString aside = path + QLatin1String(".bad");
        // An earlier .bad file of the same name is replaced. The suffix has three letters, so
        // removeLeftoverMetadataFiles, which looks for six, does not match it.
        const bool moved = ::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0;
        TLOG(LOG_ERROR, moved ? QStringLiteral("Metadata file %1 is damaged, moved to %2").arg(path, aside)
                              : QStringLiteral("Metadata file %1 is damaged and could not be moved aside").arg(path));
        return HSharedPtr();
    }
    if (ok)
        *ok = true;
    return result;
}

void removeLeftoverMetadataFiles()
{
    // The temporary file of replaceFile: "<name>.json." and six letters or digits.
    static const QRegularExpression leftover(QStringLiteral("^(.+)\\.json\\.[A-Za-z0-9]{6}$"));
    const QDir directory{QString::fromLatin1(kMetadataDir)};
    for (const QString &entry : directory.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        // For "token.json.aB3dE9" the capture is "token", the name whose lock is taken.
        const QRegularExpressionMatch match = leftover.match(entry);
        if (!match.hasMatch())
            continue;
        // A write still in progress holds its file's lock; once it is ours, the file is left over.
        const CMetadataFileLock lock(match.captured(1));
        // The listing predates the lock, so the writer may have renamed its temporary file
        // meanwhile. unlink then fails and nothing is logged. The lock object lives to the end of
        // the iteration and so covers the removal.
        const QString path = directory.filePath(entry);
        if (::unlink(QFile::encodeName(path).constData()) == 0)
            TLOG(LOG_INFO, QStringLiteral("Removed %1, left by a write that did not finish").arg(path));
    }
}

bool deleteHIntentMetadataFile(const QString &name)
{
    // A file that is already absent counts as deleted, so repeated calls succeed.
    return ::unlink(QFile::encodeName(metadataFilePath(name)).constData()) == 0 || errno == ENOENT;
}
