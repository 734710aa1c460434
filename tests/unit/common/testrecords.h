/*
 * Supplies the record classes and the database fixture for persistence tests. The classes nest
 * three deep, from CTestParent through CTestChild to CTestLeaf, and are registered by name during
 * static initialization. PersistenceTest points the shared connection pool at a database in a
 * temporary directory before a test and resets it afterwards.
 */
#pragma once

#include "dbconnectionpool.h"
#include "hintent.h"
#include "qtprint.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// Small record classes for the persistence suites: a parent with one member of every
// value type, children that hold leaves, and a class that is not stored.
class CTestLeaf : public CHIntentInheritor
{
public:
    CTestLeaf()
    {
        setClassName("CTestLeaf");
        setString("Value", "");
        enableActiveRecord();
    }
    // Copies through the base class alone, so a clone does not run the default constructor and its
    // initial values. A data member added to this class itself would have to be copied here too.
    CTestLeaf(const CTestLeaf &other) : CHIntentInheritor(other) {}
    CHIntent *clone() const override { return new CTestLeaf(*this); }
    CHIntent *create() const override { return new CTestLeaf; }
};

class CTestChild : public CHIntentInheritor
{
public:
    CTestChild()
    {
        setClassName("CTestChild");
        setString("Label", "");
        setHIntentList("Leaves", HIntentList(), true);
        enableActiveRecord();
    }
    CTestChild(const CTestChild &other) : CHIntentInheritor(other) {}
    CHIntent *clone() const override { return new CTestChild(*this); }
    CHIntent *create() const override { return new CTestChild; }
};

// A new parent already holds one CTestChild under "Child", while "Children" and that child's
// "Leaves" start empty.
class CTestParent : public CHIntentInheritor
{
public:
    CTestParent()
    {
        setClassName("CTestParent");
        setString("Name", "");
        setLongLong("Count", 0);
        setDouble("Ratio", 0.0);
        setBool("Flag", false);
        setStringList("Tags", QStringList());
        setIntList("Numbers", IntList());
        setDoubleList("Values", DoubleList());
        setBoolList("Bits", BoolList());
        const CTestChild child;
        setHIntentObject("Child", &child, true);
        setHIntentList("Children", HIntentList(), true);
        enableActiveRecord();
    }
    CTestParent(const CTestParent &other) : CHIntentInheritor(other) {}
    CHIntent *clone() const override { return new CTestParent(*this); }
    CHIntent *create() const override { return new CTestParent; }
};

// Unlike the other three, its constructor does not call enableActiveRecord().
class CTestPlain : public CHIntentInheritor
{
public:
    CTestPlain()
    {
        setClassName("CTestPlain");
        setString("Note", "");
    }
    CTestPlain(const CTestPlain &other) : CHIntentInheritor(other) {}
    CHIntent *clone() const override { return new CTestPlain(*this); }
    CHIntent *create() const override { return new CTestPlain; }
};

// Being inline, the variable is shared by all sources that include this header, so the
// registration runs once per program.
inline const bool s_testRecordsRegistered = [] {
    CHIntent::registerClass("CTestLeaf", HSharedPtr(new CTestLeaf));
    CHIntent::registerClass("CTestChild", HSharedPtr(new CTestChild));
    CHIntent::registerClass("CTestParent", HSharedPtr(new CTestParent));
    CHIntent::registerClass("CTestPlain", HSharedPtr(new CTestPlain));
    return true;
}();

// Every test gets a fresh database file with the pool pointed at it.
class PersistenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a usable directory.
        ASSERT_TRUE(m_dir.isValid());
        // The pool is a singleton that outlives each test, so it is reset before it gets the new
        // path.
        CDBConnectionPool::getInstance()->reset();
        CDBConnectionPool::getInstance()->initialize(path());
    }
    // Runs before m_dir is destroyed, so the pool is reset while the directory still exists.
    void TearDown() override { CDBConnectionPool::getInstance()->reset(); }

    QString path() const { return m_dir.filePath("test.pdb"); }

    QTemporaryDir m_dir;
};
