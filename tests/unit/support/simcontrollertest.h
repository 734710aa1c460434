/*
 * Shares one simulator process among the tests of a suite, since starting it is slow, and sends it
 * a reset before each test. A fixture that overrides SetUp() has to call this one first.
 */
#pragma once

#include "simcontroller.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// One simulated controller per suite, reset before every test.
class SimControllerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_sim = new SimController(); }
    static void TearDownTestSuite()
    {
        delete s_sim;
        s_sim = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_sim->isRunning());
        QJsonObject answer = s_sim->control({{"op", "reset"}});
        ASSERT_TRUE(answer.value("ok").toBool()) << QJsonDocument(answer).toJson().toStdString();
    }

    static SimController *s_sim;
};

inline SimController *SimControllerTest::s_sim = nullptr;
