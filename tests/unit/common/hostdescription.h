#pragma once

// Reads and changes the simulated host's description and call log from inside a test.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>

#include <json/json.h>

#include <memory>
#include <string>

namespace hostdescription {

inline QString simhostFile(const char *name)
{
    const QByteArray dir = qgetenv("SIMHOST_DIR");
    return QString::fromUtf8(dir.isEmpty() ? QByteArray("/run/simhost") : dir) + "/" + name;
}

inline Json::Value parse(const QByteArray &text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.constData(), text.constData() + text.size(), &value, &errors);
    return value;
}

// Sets one key of host.json, keeping the one-key-a-line layout.
inline void set(const char *key, const Json::Value &value)
{
    QFile file(simhostFile("host.json"));
    file.open(QIODevice::ReadOnly);
    Json::Value description = parse(file.readAll());
    file.close();
    description[key] = value;
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    QByteArray text = "{\n";
    const Json::Value::Members keys = description.getMemberNames();
    for (size_t i = 0; i < keys.size(); ++i) {
        text += " \"" + QByteArray::fromStdString(keys[i]) + "\": " +
                QByteArray::fromStdString(Json::writeString(compact, description[keys[i]]));
        text += i + 1 < keys.size() ? ",\n" : "\n";
    }
    text += "}\n";
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
}

// argv of the calls in a piece of the call log whose program is the given one.
inline QList<QStringList> callsIn(const QByteArray &log, const QString &program)
{
    QList<QStringList> found;
    for (const QByteArray &line : log.split('\n')) {
        const Json::Value argv = parse(line)["argv"];
        if (!argv.isArray() || argv.empty() || argv[0].asString() != program.toStdString())
            continue;
        QStringList words;
        for (const Json::Value &word : argv)
            words << QString::fromStdString(word.asString());
        found << words;
    }
    return found;
}

// argv of every stand-in call so far whose program is the given one.
inline QList<QStringList> calls(const QString &program)
{
    QFile file(simhostFile("calls.jsonl"));
    file.open(QIODevice::ReadOnly);
    return callsIn(file.readAll(), program);
}

} // namespace hostdescription
