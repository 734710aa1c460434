#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "hintent.h"
#include "recordtext.h"
#include "setoptionvalue.h"

class CTamselMetadataInterface;

// A parameter record: parameter_name, parameter_value, parameter_index.
typedef CHIntent CCommandParameter;
inline const QString PARAMETER_NAME = QStringLiteral("parameter_name");
inline const QString PARAMETER_VALUE = QStringLiteral("parameter_value");

// A parameter's name and value; empty when missing.
inline QString parameterName(const HSharedPtr &parameter)
{
    return textOf(parameter, PARAMETER_NAME);
}
inline QString parameterValue(const HSharedPtr &parameter)
{
    return textOf(parameter, PARAMETER_VALUE);
}

// The file a command names: the first parameter's value when it is named "FILENAME", else empty.
inline QString fileNameParameter(const HIntentList &parameters)
{
    const HSharedPtr first = parameters.value(0);
    return parameterName(first) == QLatin1String("FILENAME") ? parameterValue(first) : QString();
}

// One command to carry out: its index, keyword and parameter text, validated
// into a command object for the executor factory.
class CCommand
{
public:
    CCommand(int commandIndex, const QString &keyword, const QString &parameters, CTamselMetadataInterface *metadata);

    void initCommand(int commandIndex, const QString &keyword, const QString &parameters);
    bool validateParameters();
    // Why validation refused the parameters, for the person who typed them; empty when a refusal
    // has printed its own message.
    const QString &rejection() const { return m_rejection; }
    // The outcome of validation; holds "command_name" only when the command was accepted.
    HSharedPtr commandObject() const { return m_commandObject; }

    void addParameter(const QString &name, const QString &value);
    void buildCommandObject();
    bool validateNoParameters();
    bool validateKeyValueParameters(const QStringList &permitted);

    // SET option vocabulary.
    static void initSetOptionTables(QHash<QString, int> &publicTable, QHash<QString, int> &internalTable);
    static bool isInternalOptionAllowed(int optionIndex, const QString &value, bool isSelfUpdate);
    // For logging: the argument with the value of an OSTRELUSERNAME or OSTRELPASSWORD word in it masked
    // (the value runs to the end of the argument); the arguments masked one by one, then joined by
    // blanks; a line masked word by word.
    static QString maskArgument(const QString &argument);
    static QString maskArguments(const QStringList &arguments);
    static QString maskCredentials(const QString &commandLine);
    // A word of the command line as a message may show it: credentials masked, escaped.
    static QString shownWord(const QString &word);

    const QHash<QString, int> &publicSetOptions() const { return m_publicSetOptions; }
    const QHash<QString, int> &internalSetOptions() const { return m_internalSetOptions; }

private:
    bool validateParametersSetCommand();
    bool validateParametersImportConfigCommand();
    bool validateParametersExportConfigCommand();
    bool validateParametersVersionCommand();
    bool validateParametersInstallFinishCommand(const QString &validatorName);
    bool validateParametersConfigureCommand();
    bool validateParametersImportKeysCommand();
    QStringList words() const;
    // Records why the parameters are refused; always false.
    bool reject(const QString &why);
    // The parameter words as a message or the log may show them: from a credential's value on,
    // each is the mask.
    QStringList shownWords() const;
    QString shownParameter(const QString &word) const;
    QString unknownParameter(const QString &word) const;
    static QString missingValue(const QString &name);

    int m_commandIndex = 0;
    int m_currentParameterIndex = -1;
    CTamselMetadataInterface *m_metadata = nullptr;
    QString m_keyword;
    QString m_parameters;
    QString m_rejection;
    QHash<QString, int> m_publicSetOptions;
    QHash<QString, int> m_internalSetOptions;
    HSharedPtr m_parametersObject;
    HSharedPtr m_commandObject;
};
