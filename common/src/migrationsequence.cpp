/*
 * Carries one controller-details record from version to version: it looks for the record in the
 * metadata file, the database or an older version directory, stamps it with the running version
 * and writes it to the metadata file. initializeDatabase and migrateDatabase are the two entries
 * for this, and both hold the record's file lock while they read and write it. The other half
 * reads table rows into objects and saves objects into tables; both work on clones of per-class
 * layouts built from the table's own columns and cached in m_layouts. Methods that take a pool
 * connection give it back before they return.
 */
#include "migrationsequence.h"

#include "globalconstants.h"

#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "global.h"
#include "hintent.h"
#include "hintentjson.h"
#include "logger.h"
#include "metadatafilelock.h"
#include "rowencoding.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>

#include <array>

#include <sqlite3.h>

namespace {

// Serves as table name, metadata file name and lock name at once, so another value would no longer
// find the records already stored.
const char kRecordClass[] = "CTamselOstrelDetails";
const char kVersionMember[] = "tamselversionDB";
const char kDatabaseFile[] = "tamsel.pdb";
const char kVersionFile[] = "tamselversion.txt";
// Children are read this many links deep at most. Links that run in a circle or name a row again end
// at the rows already read: each row is read once.
const int kMaxChildDepth = 32;

QString recordFileName()
{
    return QString::fromLatin1(kRecordClass) + QStringLiteral(".json");
}

// A null result is what the callers take as "no record yet"; it decides between restamping and
// writing defaults.
HSharedPtr readRecord()
{
    return getHIntentFromMetadataFile(QString::fromLatin1(kRecordClass), nullptr);
}

bool writeRecord(const HSharedPtr &record)
{
    // Starts false, so the write counts as failed unless writeHIntentToMetadataFile reports
    // success. migrateDatabase relies on this result before it deletes old directories.
    bool written = false;
    writeHIntentToMetadataFile(record, QString::fromLatin1(kRecordClass), &written);
    if (!written)
        TLOG(LOG_ERROR, QStringLiteral("Failed to write %1").arg(metadataFilePath(QString::fromLatin1(kRecordClass))));
    return written;
}

// Writes the default record and says so only when it was written.
void writeDefaultRecord(const QString &writtenMessage)
{
    if (writeRecord(HSharedPtr(CHIntent::createInstance(QString::fromLatin1(kRecordClass), false))))
        TLOG(LOG_INFO, writtenMessage);
}

bool stampRecord(const HSharedPtr &record, const QString &version)
{
    return record->setString(QString::fromLatin1(kVersionMember), version);
}

// The stored record of this host's controller; ok false when the database could not be
// searched (not opened, no table).
HSharedPtr findStoredRecord(bool &ok)
{
    return CHIntent::findFirstByAttribute(QString::fromLatin1(kRecordClass), ok, QStringLiteral("ostrelname"),
                                          QStringLiteral("localostrel"));
}

// Another process holds the database beyond the busy wait: what it stores cannot be read now.
bool isDatabaseBusy(CDBConnectionPool &pool)
{
    // Reads the schema table, which exists in every SQLite database, so a failure here is not
    // caused by a table that has yet to be created. Errors other than busy or locked give false,
    // and the caller goes on to search as usual.
    const QSharedPointer<CDBConnection> connection = pool.getConnection();
    bool busy = false;
    {
        // The inner block destroys the statement before its connection goes back to the pool.
        CDBStatement probe(QStringLiteral("SELECT count(*) FROM sqlite_master"), connection.data());
        // The last result is looked at only after prepare or next has failed.
        busy = !(probe.prepare() && probe.next()) &&
               (probe.getLastResult() == SQLITE_BUSY || probe.getLastResult() == SQLITE_LOCKED);
    }
    pool.releaseConnection(connection, false);
    return busy;
}

// Fields of a version text; missing or non-numeric fields count as 0.
template <std::size_t N> std::array<int, N> versionFields(const QString &version, QChar separator)
{
    const QStringList parts = version.split(separator);
    std::array<int, N> fields{};
    for (std::size_t index = 0; index < N && int(index) < parts.size(); ++index)
        fields[index] = parts.at(int(index)).toInt();
    return fields;
}

// No record yet in the metadata file: the default one, else the file stays as it is.
void writeDefaultUnlessPresent(const QString &writtenMessage)
{
    // Tested right before the write, because the default record would replace the one already
    // stored.
    if (readRecord()) {
        TLOG(LOG_INFO, QStringLiteral("Tamsel DB already initialised"));
        return;
    }
    writeDefaultRecord(writtenMessage);
}

// A member of that type with the value a new column holds.
void setDefault(CHIntent &object, const QString &name, int type)
{
    // A type that matches no branch adds no member, so a column with such a tag is missing from
    // the layout.
    if (type == QMetaType::LongLong)
        object.setLongLong(name, 0);
    else if (type == QMetaType::Bool)
        object.setBool(name, false);
    else if (type == QMetaType::Double)
        object.setDouble(name, 0.0);
    else if (type == QMetaType::QString)
        object.setString(name, QString());
    else if (type == QMetaType::QStringList)
        object.setStringList(name, QStringList());
    else if (type == CHIntent::s_intListType)
        object.setIntList(name, IntList());
    else if (type == CHIntent::s_doubleListType)
        object.setDoubleList(name, DoubleList());
    else if (type == CHIntent::s_boolListType)
        object.setBoolList(name, BoolList());
    else if (type == CHIntent::s_hSharedPtrType)
        object.setHIntent(name, HSharedPtr(), false); // no child until one is given
    else if (type == CHIntent::s_hIntentListType)
        object.setHIntentList(name, HIntentList(), false);
}

} // namespace

CMigrationSequence::CMigrationSequence() : QObject(nullptr), m_directory(QString()) {}

CMigrationSequence::~CMigrationSequence() = default;

// Takes the first source that applies: a metadata record is only restamped; otherwise an existing
// database file is searched; otherwise a database is set up and searched, and defaults are written
// if it holds no record. Each path returns 0, so the result does not tell a caller which one ran
// or whether a write succeeded.
int CMigrationSequence::initializeDatabase()
{
    removeLeftoverMetadataFiles();
    // Concurrent starts take turns: each reads, restamps and writes the record, creates the
    // schema and switches the journal mode without another start in between.
    const CMetadataFileLock lock(QString::fromLatin1(kRecordClass));
    // Makes Qt's conversions between QString and local 8-bit text use UTF-8 whatever locale the
    // process was started with.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_version = QString::fromLatin1(TAMSEL_VERSION);
    const QString databasePath = QString::fromLatin1(CGlobal::kDatabasePath);
    m_directory.setPath(QFileInfo(databasePath).path());
    // Asked before the pool or openDatabase touches the path: SQLite by default creates a missing
    // file when it opens it, and a later test could then take a new database for an old one.
    const bool databaseExists = QFileInfo::exists(m_directory.absoluteFilePath(QString::fromLatin1(kDatabaseFile)));

    HSharedPtr record = readRecord();
    if (record) {
        stampRecord(record, m_version);
        writeRecord(record);
        return 0;
    }
    TLOG(LOG_INFO, QStringLiteral("The JSON file is empty"));
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();

    if (databaseExists) {
        pool->initialize(databasePath);
        bool ok = false;
        const bool busy = isDatabaseBusy(*pool);
        // A busy database is not searched, so a null record has two possible meanings here. The
        // branches below therefore test busy before they write defaults.
        record = busy ? HSharedPtr() : findStoredRecord(ok);
        if (record) {
            stampRecord(record, m_version);
            writeRecord(record);
        } else if (busy) {
            // Defaults now would hide the stored record from every later start.
            TLOG(LOG_WARN, QStringLiteral("The database %1 is locked by another process; what it holds is carried "
                                          "over at the next start")
                               .arg(databasePath));
        } else {
            TLOG(LOG_INFO, QStringLiteral("No entry in the DB..adding default values"));
            writeDefaultUnlessPresent(QStringLiteral("updated the JSON file"));
        }
        pool->reset();
        return 0;
    }

    TLOG(LOG_INFO, QStringLiteral("No previous version of Tamsel DB detected to migrate"));
    CGlobal::openDatabase();
    pool->initialize(databasePath);
    bool ok = false;
    record = findStoredRecord(ok);
    if (!record) {
        TLOG(LOG_INFO, QStringLiteral("No entry in the DB..adding default values"));
        // The metadata file is read a second time, after the database was set up, so that a record
        // found there now is restamped instead of being replaced by defaults.
        HSharedPtr appeared = readRecord();
        if (!appeared) {
            writeDefaultRecord(QStringLiteral("written to JSON file"));
        } else {
            TLOG(LOG_INFO, QStringLiteral("JSON file is already present, updating the version"));
            stampRecord(appeared, m_version);
            writeRecord(appeared);
        }
        return 0;
    }

    QString storedVersion = record->getString(QString::fromLatin1(kVersionMember), ok);
    // An empty version would count as 0.0.0 and pass as older than the running one. Leaving here
    // keeps both the metadata file and the database as they are.
    if (storedVersion.isEmpty()) {
        TLOG(LOG_INFO, QStringLiteral("l_tamselVersionFromDB is empty"));
        return 0;
    }
    TLOG(LOG_INFO, QStringLiteral("l_tamselVersionFromDB is %1").arg(storedVersion));
    // Versions are compared by splitting at dots. A stored "2_6_1_0" would otherwise be one
    // non-numeric field and count as 0.0.0; with the dots it gives {2, 6, 1}.
    storedVersion.replace(QLatin1Char('_'), QLatin1Char('.'));
    if (!isMigrationAllowed(m_version, storedVersion)) {
        TLOG(LOG_INFO, QStringLiteral("Migration not allowed from %1 to %2.").arg(storedVersion, m_version));
        return 0;
    }
    TLOG(LOG_INFO, QStringLiteral("DB Migration allowed"));
    stampRecord(record, m_version);
    writeRecord(record);
    if (CGlobal::removeFile(databasePath))
        TLOG(LOG_INFO, QStringLiteral("Deleted DB file"));
    return 0;
}

// Looks for version directories next to the program's own directory, picks one as the previous
// version and carries its record over, by file copy from 2.7 on and out of the database before
// that. The old directories are deleted only when that worked. Each path returns 0, also when
// migration is refused or the copy fails.
int CMigrationSequence::migrateDatabase()
{
    const CMetadataFileLock lock(QString::fromLatin1(kRecordClass));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_version = QString::fromLatin1(TAMSEL_VERSION);
    m_directory.setPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../"));
    const QString newDirectory = QString(m_version).replace(QLatin1Char('.'), QLatin1Char('_'));

    // Directories with a database take precedence; those holding just the metadata file are looked
    // for when no directory has a database. The two kinds are not mixed in one list.
    QStringList candidates = findVersionDirectories(m_directory, QString::fromLatin1(kDatabaseFile));
    if (candidates.isEmpty())
        candidates = findVersionDirectories(m_directory, recordFileName());
    if (candidates.isEmpty()) {
        TLOG(LOG_INFO, QStringLiteral("No previous version of Tamsel detected to migrate, migration is not needed."));
        if (!readRecord())
            writeDefaultRecord(QStringLiteral("Created JSON file with default values."));
        return 0;
    }

    // A bare directory name such as "2_6_1_0"; it is joined to m_directory for paths and turned
    // into dots for the version checks.
    const QString previous = getPreviousVersionDirectory(candidates);
    const QString previousVersion = QString(previous).replace(QLatin1Char('_'), QLatin1Char('.'));
    if (!isMigrationAllowed(m_version, previousVersion)) {
        TLOG(LOG_INFO, QStringLiteral("Migration not allowed from %1 to %2.").arg(previousVersion, m_version));
        return 0;
    }

    // The old directories are the only copy of the record until it has been carried over.
    bool carried = false;
    // Decides where the old record is read from: 2.6.9 goes to the database branch, 2.7.0 to the
    // file copy.
    if (!isVersionBelow270(previousVersion)) {
        TLOG(LOG_INFO, QStringLiteral("Version is greater than or equal to 270"));
        CGlobal::createVersionDirectory();
        const QString source = m_directory.filePath(previous) + QLatin1Char('/') + recordFileName();
        const QString target =
            QDir(m_directory.filePath(newDirectory)).absolutePath() + QLatin1Char('/') + recordFileName();
        TLOG(LOG_INFO, QStringLiteral("Paths are %1 %2").arg(source, target));
        // A failed copy leaves carried false, which keeps the old directories for another attempt.
        carried = CGlobal::copyFile(source, target, false);
        if (carried) {
            // The record holds credentials.
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            TLOG(LOG_INFO, QStringLiteral("File copied successfully"));
        }
        // A plain copy keeps the version stamp it was written with, so the record is read back and
        // written again with the running version.
        HSharedPtr record = readRecord();
        if (record) {
            stampRecord(record, m_version);
            writeRecord(record);
        }
    } else {
        TLOG(LOG_INFO, QStringLiteral("Migration will be done from %1 to %2").arg(previousVersion, m_version));
        CDBConnectionPool *pool = CDBConnectionPool::getInstance();
        // Opens the previous version's database, not the one at CGlobal::kDatabasePath. The pool
        // must be reset before this method ends, or later users would get the old file.
        pool->initialize(m_directory.filePath(previous) + QLatin1Char('/') + QString::fromLatin1(kDatabaseFile));
        CGlobal::createVersionDirectory();
        // Tells apart the two reasons for a null record: true means the table was searched and is
        // empty, false that it could not be searched. In the second case the directories stay.
        bool searched = false;
        HSharedPtr record = findStoredRecord(searched);
        if (record) {
            if (stampRecord(record, m_version))
                TLOG(LOG_INFO, QStringLiteral("Updated the version in the JSON file"));
            // Only a record that reached the metadata file counts as carried; a failed write keeps
            // the old database.
            carried = writeRecord(record);
        } else {
            TLOG(LOG_INFO, QStringLiteral("No entry in the DB..adding default values"));
            writeDefaultUnlessPresent(QStringLiteral("updated the JSON file"));
            // Only a database that could be searched and held no record has nothing to lose.
            carried = searched;
        }
        // Comes before the removal below, which deletes the directory that holds the pool's
        // database file.
        pool->reset();
    }

    // Removes every candidate, not just the one the record came from, so older leftovers go too.
    // The names are resolved against m_directory.
    if (carried)
        for (const QString &candidate : candidates) {
            const QString path = m_directory.filePath(candidate);
            if (QFileInfo(path).isDir())
                CGlobal::removeDirectory(path);
        }
    return 0;
}

bool CMigrationSequence::isVersionBelow270(const QString &version) const
{
    // Two fields are enough: "2.6.9" gives {2, 6} and is below, "2.10.0" gives {2, 10} and is not.
    // An empty version gives {0, 0} and counts as below.
    const auto fields = versionFields<2>(version, QLatin1Char('.'));
    TLOG(LOG_INFO, QStringLiteral("major = %1 minor=%2").arg(fields[0]).arg(fields[1]));
    return fields[0] <= 1 || (fields[0] == 2 && fields[1] <= 6);
}

bool CMigrationSequence::isMigrationAllowed(const QString &current, const QString &previous) const
{
    // The build field does not count: an equal or newer previous version is refused.
    return versionFields<3>(current, QLatin1Char('.')) > versionFields<3>(previous, QLatin1Char('.'));
}

QStringList CMigrationSequence::findVersionDirectories(const QDir &directory, const QString &fileName) const
{
    // Exactly four groups of digits: "2_6_1_0" matches, "2_6_1" and "2_6_1_0_old" do not. This
    // also limits what migrateDatabase may delete, since it removes the directories returned from
    // here.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+_[0-9]+_[0-9]+_[0-9]+$"));
    QStringList found;
    // The order is by text, with "2_10_0_0" ahead of "2_9_0_0", so the last entry is not
    // necessarily the newest; getLatestVersionDirectory ranks them by number.
    for (const QString &name : directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!pattern.match(name).hasMatch() || !QFileInfo::exists(directory.filePath(name + QLatin1Char('/') + fileName)))
            continue;
        TLOG(LOG_INFO, QStringLiteral("Found a DB file in %1 directory.").arg(name));
        found.append(name);
    }
    return found;
}

QString CMigrationSequence::getPreviousVersionDirectory(const QStringList &candidates) const
{
    QString text;
    CGlobal::readFile(text, CGlobal::g_logDir.filePath(QString::fromLatin1(kVersionFile)));
    if (!text.isEmpty()) {
        text.replace(QLatin1Char('.'), QLatin1Char('_'));
        if (candidates.contains(text))
            return text;
    }
    return getLatestVersionDirectory(candidates);
}

QString CMigrationSequence::getLatestVersionDirectory(const QStringList &candidates) const
{
    // Here all four fields count, unlike in isMigrationAllowed, so 2_6_1_4 beats 2_6_1_2. On a tie
    // the earlier entry stays, and an empty list gives an empty name.
    std::array<int, 4> best{};
    QString latest;
    int count = 0;
    for (const QString &entry : candidates) {
        // Accepts paths as well as bare names: without a slash lastIndexOf gives -1, and mid(0) is
        // the whole entry.
        const QString name = entry.mid(entry.lastIndexOf(QLatin1Char('/')) + 1);
        TLOG(LOG_INFO, QStringLiteral("%1. Version %2 exists.").arg(++count).arg(name));
        const auto fields = versionFields<4>(name, QLatin1Char('_'));
        if (fields > best) {
            best = fields;
            latest = entry;
        }
    }
    return latest;
}

HSharedPtr CMigrationSequence::readLayout(const QSharedPointer<CDBConnection> &connection, const QString &className)
{
    HSharedPtr layout(new CHIntent(className));
    CDBStatement *statement =
        connection->prepareStatement(QStringLiteral("pragma table_info( %1 )").arg(CDBStatement::quoteIdentifier(className)));
    // SQLite answers table_info for an unknown table with no rows rather than an error, so this
    // flag, not a failed statement, shows that the table is missing.
    bool columns = false;
    if (statement) {
        if (statement->execute() && statement->getColumnCount() > 0) {
            // execute already stands on the first row, so each row is read before next moves on; a
            // plain while loop on next would lose the first column.
            do {
                for (int index = 0; index < statement->getColumnCount(); ++index) {
                    QString member;
                    QString tag;
                    // table_info gives one row per table column, whose own name is in the field
                    // titled "name". "ostrelname_h_STRING" adds a text member ostrelname; names
                    // without the separator are skipped.
                    if (statement->getColumnName(index) == QLatin1String("name")
                        && RowEncoding::splitColumnName(statement->getColumnText(index), member, tag)) {
                        setDefault(*layout, member, CHIntent::typeFromTag(tag));
                        columns = true;
                    }
                }
            } while (statement->next());
        }
        connection->releaseStatement(statement);
    }
    if (!columns) {
        TLOG(LOG_ERROR, QStringLiteral("ERROR :: Table %1 does not exist.").arg(className));
        return HSharedPtr();
    }
    // The map and the caller share this one object. Users clone it before they fill in values, and
    // a failed read stores nothing, so the next call tries again.
    m_layouts.insert(className, layout);
    return layout;
}

// The row of that id, each column decoded by its type tag into a copy of the table's own layout,
// so that an older table's columns are kept and members it never had stay absent; then the
// children its link rows name, each read on its own table's layout.
HSharedPtr CMigrationSequence::readStoredObject(const QSharedPointer<CDBConnection> &connection,
                                                const QString &className, int id, int depth, RowsRead &read)
{
    HSharedPtr layout = m_layouts.value(className);
    // The starting row has depth 0, so a child 32 links down is still read and one at 33 is not.
    if (depth > kMaxChildDepth || (!layout && !(layout = readLayout(connection, className))))
        return HSharedPtr();
    if (read.contains({className, id})) {
        TLOG(LOG_WARN, QStringLiteral("Row %1 of %2 is linked again; it was read already").arg(id).arg(className));
        return HSharedPtr();
    }
    // Marked before the children are read, so a link that leads back to this row ends the
    // recursion instead of repeating it.
    read.insert({className, id});
    // A clone, because values written into the cached layout would show up in the next row of this
    // class.
    const HSharedPtr object(layout->clone());
    // The id is bound as a parameter; a table name cannot be bound in SQL, so it is quoted into
    // the text instead.
    CDBStatement *statement = connection->prepareStatement(
        QStringLiteral("SELECT * FROM %1 WHERE h_id_h_LONGLONG = ?1").arg(CDBStatement::quoteIdentifier(className)));
    if (!statement)
        return HSharedPtr();
    bool found = false;
    if (statement->bindInt(1, id) && statement->execute() && statement->getColumnCount() > 0) {
        found = true;
        for (int index = 0; index < statement->getColumnCount(); ++index) {
            QString member;
            QString tag;
            if (RowEncoding::splitColumnName(statement->getColumnName(index), member, tag))
                RowEncoding::storeColumn(*object, member, CHIntent::typeFromTag(tag), *statement, index);
        }
    }
    // Released before the recursion below, so a deep chain of children does not hold one open
    // statement per level.
    connection->releaseStatement(statement);
    if (!found)
        return HSharedPtr();
    // Each entry maps a child's row id to a link name: "Child_h_items" means a row in table Child
    // that belongs to member items.
    const HLinkMap links = object->readChildLinks(connection, QString(), className, id);
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        QString childClass;
        QString member;
        RowEncoding::splitLinkName(it.value(), childClass, member);
        // Null for a missing table or row, a row already read or one too deep. The child is then
        // left out and the parent is still returned.
        const HSharedPtr child = readStoredObject(connection, childClass, it.key(), depth + 1, read);
        if (!child)
            continue;
        // A single-child column leaves the layout without its member until a child is given.
        if (object->getMemberType(member) == CHIntent::s_hIntentListType)
            object->appendToHIntentList(member, child, false);
        else
            object->setHIntent(member, child, false);
    }
    return object;
}

HIntentList CMigrationSequence::readStoredObjects(const QSharedPointer<CDBConnection> &connection,
                                                  const QString &className)
{
    // Shared by all records of this call, so a row already read as another record's child does not
    // appear again as a record of its own.
    RowsRead read;
    HIntentList objects;
    const QString sql = QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 ORDER BY h_id_h_LONGLONG")
                            .arg(CDBStatement::quoteIdentifier(className));
    CDBStatement *statement = connection->prepareStatement(sql);
    if (!statement)
        return objects;
    // The ids are collected first and the statement released, and only then are the rows and their
    // children read over the same connection.
    QList<int> ids;
    if (statement->execute()) {
        while (statement->getColumnCount() > 0) {
            bool readable = false;
            const int id = statement->getColumnInt(0, &readable);
            if (readable)
                ids << id;
            if (!statement->next())
                break;
        }
    } else {
        statement->printError(className);
    }
    connection->releaseStatement(statement);
    for (const int id : ids)
        if (const HSharedPtr object = readStoredObject(connection, className, id, 0, read))
            objects << object;
    return objects;
}

// Stricter than reading: if any child's class has no layout, the whole result is null, so
// transferObjects does not save an object with children missing. Members that the table lacks or
// holds with another type are dropped.
HSharedPtr CMigrationSequence::convertToLayout(const QSharedPointer<CDBConnection> &connection,
                                               const HSharedPtr &object)
{
    const QString className = object->getClassName();
    HSharedPtr layout = m_layouts.value(className);
    if (!layout && !(layout = readLayout(connection, className)))
        return HSharedPtr();
    HSharedPtr converted(layout->clone());
    // Plain members the layout has with the same type are copied; children are converted.
    QStringList notCopied;
    QStringList children;
    for (const QString &name : object->getMemberNames()) {
        const int type = object->getMemberType(name);
        const bool child = type == CHIntent::s_hSharedPtrType || type == CHIntent::s_hIntentListType;
        // Collects what copyMembersTo must leave out. A number whose column is text is not
        // converted; the clone keeps the layout's default for it.
        if (!converted->hasMember(name) || converted->getMemberType(name) != type || child)
            notCopied << name;
        if (child && converted->hasMember(name) && converted->getMemberType(name) == type)
            children << name;
    }
    object->copyMembersTo(converted, notCopied);
    for (const QString &name : children) {
        bool ok = false;
        if (object->getMemberType(name) == CHIntent::s_hSharedPtrType) {
            const HSharedPtr child = object->getHIntent(name, ok);
            const HSharedPtr convertedChild = child ? convertToLayout(connection, child) : HSharedPtr();
            // An empty child member is no failure; only a child that is present and cannot be
            // converted gives up the whole object.
            if (child && !convertedChild)
                return HSharedPtr();
            if (convertedChild)
                converted->setHIntent(name, convertedChild, false);
            continue;
        }
        HIntentList convertedList;
        for (const HSharedPtr &child : object->getHIntentList(name, ok)) {
            const HSharedPtr convertedChild = convertToLayout(connection, child);
            if (!convertedChild)
                return HSharedPtr();
            convertedList << convertedChild;
        }
        converted->setHIntentList(name, convertedList, false);
    }
    converted->enableActiveRecord();
    return converted;
}

bool CMigrationSequence::transferObjects()
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    const QSharedPointer<CDBConnection> connection = pool->getConnection();
    bool saved = true;
    for (const HSharedPtr &object : m_transferList) {
        // A null entry in the list yields no converted object and so counts as a failure, logged
        // with an empty class name.
        const QString className = object ? object->getClassName() : QString();
        const HSharedPtr converted = object ? convertToLayout(connection, object) : HSharedPtr();
        // Its own transaction: the first failure rolls that object back.
        if (!converted || converted->insertRecord(connection, -1, QString()) <= 0) {
            TLOG(LOG_ERROR, QStringLiteral("ERROR :: to save data for %1").arg(className));
            saved = false;
            // Later objects are not tried, while those saved before stay saved. The list itself is
            // left unchanged, so another call starts again at its first object.
            break;
        }
        TLOG(LOG_INFO, QStringLiteral("Successfully transfered and saved data for %1").arg(className));
    }
    pool->releaseConnection(connection, false);
    return saved;
}

int CMigrationSequence::loadDetailsFromDatabase(HIntentList &records)
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    const QSharedPointer<CDBConnection> connection = pool->getConnection();
    // A missing table leaves records as it was, and the result is still 1. The layouts read here
    // stay cached, and convertToLayout prefers them to reading the table again.
    if (readLayout(connection, QString::fromLatin1(kRecordClass)))
        records += readStoredObjects(connection, QString::fromLatin1(kRecordClass));
    pool->releaseConnection(connection, true);
    return 1;
}
