#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "hintent.h"

class CTamselMetadataInterface;

// Indices of the SET options.
enum SetOptionIndex {
    SET_OPTION_POLLINGINTERVAL = 1, SET_OPTION_MODE, SET_OPTION_STAGINGDIRECTORY, SET_OPTION_FORCE,
    SET_OPTION_IGNOREWARNINGS, SET_OPTION_OPTIONALCOMPONENTS, SET_OPTION_ACTION, SET_OPTION_REBOOTMESSAGE,
    SET_OPTION_REBOOTDELAY, SET_OPTION_BASELINEURI, SET_OPTION_SAVELOGS, SET_OPTION_STAGERETRYCOUNT,
    SET_OPTION_TPMBYPASSFLAG, SET_OPTION_INSTALLSTAGEOCCURREDMODE = 21, SET_OPTION_VERIFY = 22,
    SET_OPTION_REBOOTALLOWED = 23, SET_OPTION_ENABLEOSTRELQUEUEDUPDATES = 24
};

// A parameter record: parameter_name, parameter_value, parameter_index.
typedef CHIntent CCommandParameter;

// One command to carry out: its index, keyword and parameter text, validated
// into a command object for the executor factory.
class CCommand
{
public:
    CCommand(int commandIndex, const QString &keyword, const QString &parameters, CTamselMetadataInterface *metadata);

    void initCommand(int commandIndex, const QString &keyword, const QString &parameters);
    bool validateParameters();
    // The outcome of validation; holds "command_name" only when the command was accepted.
    HSharedPtr commandObject() const { return m_commandObject; }

    void addParameter(const QString &name, const QString &value);
    void buildCommandObject();
    bool validateNoParameters();
    bool validateKeyValueParameters(const QStringList &permitted);

    // SET option vocabulary and value rules.
    static void initSetOptionTables(QHash<QString, int> &publicTable, QHash<QString, int> &internalTable);
    static bool validateSetOptionValue(int optionIndex, QString &value, bool quiet);
    static bool isInternalOptionAllowed(int optionIndex, const QString &value, bool isSelfUpdate);
    static bool validateForceOption(QString &value);
    static bool validateOptionalComponents(const QString &value);
    static void displayValidationMessage(const QString &message, bool quiet);
    // For logging: the argument with the value of an OSTRELUSERNAME or OSTRELPASSWORD word in it masked
    // (the value runs to the end of the argument); the arguments masked one by one, then joined by
    // blanks; a line masked word by word.
    static QString maskArgument(const QString &argument);
    static QString maskArguments(const QStringList &arguments);
    static QString maskCredentials(const QString &commandLine);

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

    int m_commandIndex = 0;
    int m_currentParameterIndex = -1;
    CTamselMetadataInterface *m_metadata = nullptr;
    QString m_keyword;
    QString m_parameters;
    QHash<QString, int> m_publicSetOptions;
    QHash<QString, int> m_internalSetOptions;
    HSharedPtr m_parametersObject;
    HSharedPtr m_commandObject;
};
