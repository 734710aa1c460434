#pragma once

#include "hintent.h"
#include "restresults.h"

#include <QString>

#include <functional>

class CJexAdapter;

// One item of the controller's update task queue as the agent keeps it: the item and its
// repository entry read into records with the agent's own keys, the item written back, and
// the entry's file fetched. Holds nothing between calls but the adapter.
class COstrelUpdateTask
{
public:
    explicit COstrelUpdateTask(CJexAdapter *adapter);
    ~COstrelUpdateTask();
    COstrelUpdateTask(const COstrelUpdateTask &) = delete;
    COstrelUpdateTask &operator=(const COstrelUpdateTask &) = delete;

    // What readTask answers for an item the controller no longer has.
    static const int kItemGone = RestResult::kNotFound;
    // What readTask answers when the controller answered with another item or repository entry
    // than the one asked for.
    static const int kWrongItem = RestResult::kWrongResource;

    // task is replaced by a new record even when the read fails. itemRead, when given, receives
    // the item's own read, which a missing repository entry does not fail.
    int readTask(const QString &itemUri, HSharedPtr &task, int *itemRead = nullptr);
    int readComponent(const QString &componentUri, HSharedPtr component);
    int patchTask(const QString &itemUri, const HSharedPtr &body);
    // destination is the full path of the file to write; a component that is not a plain file
    // name is refused like an empty one, without a controller call.
    int downloadComponent(const QString &component, const QString &destination);

    // The record keys of a queue item and of a repository entry, as the controller answered them
    // (members that are single texts are turned into lists on the way).
    static void fillTaskRecord(CHIntent &item, CHIntent &task);
    static void fillComponentRecord(CHIntent &entry, CHIntent &component);

    static int getTaskStateCode(const QString &text);
    static QString getTaskStateText(int code);
    static int getActivationCode(const QString &text);
    static QString getActivationText(int code);
    static int getCriticalityCode(const QString &text);
    static QString getCriticalityText(int code);

    // The pause between reads of an unavailable repository entry; tests put a recorder in.
    void setSleepFunction(std::function<int(int)> sleep) { m_sleep = std::move(sleep); }

private:
    CJexAdapter *m_adapter;
    bool m_ownsAdapter = false;
    std::function<int(int)> m_sleep;
};
