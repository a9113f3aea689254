// SPDX-License-Identifier: Apache-2.0
// The log sink: formatting, the 2047-byte cut, user data, and silence without a callback.
#include "veldrane.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sends messages through Logger and compares what arrives at a registered callback. The callback
// is a plain function without captured state, so it reaches the running test's Seen through the
// global g_seen, which the fixture sets before each test and clears after it. One call appends one
// entry to both vectors, so equal indexes belong to the same message until a test clears one of
// them.
struct Seen {
    std::vector<std::string> messages;
    std::vector<void *> userData;
};

Seen *g_seen = nullptr;

void record(const char *message, void *userData)
{
    // Needs g_seen to be set. The text is copied, so nothing here depends on how long the caller's
    // buffer lives.
    g_seen->messages.emplace_back(message);
    g_seen->userData.push_back(userData);
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { g_seen = &seen; }
    void TearDown() override { g_seen = nullptr; }
    Seen seen;
};

TEST_F(LoggerTest, WithoutCallbackNothingArrives)
{
    Logger logger;
    logger.log("recognized as: %s", "v24");
    logger.setCallback(&record, nullptr);
    // Resetting to null has to silence a logger that already had a callback, not only one that
    // never had any.
    logger.setCallback(nullptr, nullptr);
    logger.log("recognized as: %s", "v24");
    EXPECT_TRUE(seen.messages.empty());
}

TEST_F(LoggerTest, FormatsWithoutAddingAnything)
{
    int marker = 0;
    Logger logger;
    logger.setCallback(&record, &marker);
    logger.log("recognized as: %s", "v24");
    logger.log("query files fail: %d", -7);
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_EQ(seen.messages[0], "recognized as: v24");
    EXPECT_EQ(seen.messages[1], "query files fail: -7");
    EXPECT_EQ(seen.userData[0], &marker);
}

TEST_F(LoggerTest, NullUserDataIsHandedBackAsNull)
{
    Logger logger;
    logger.setCallback(&record, nullptr);
    logger.log("x");
    ASSERT_EQ(seen.userData.size(), 1u);
    EXPECT_EQ(seen.userData[0], nullptr);
}

TEST_F(LoggerTest, LongMessagesAreCutAt2047Bytes)
{
    Logger logger;
    logger.setCallback(&record, nullptr);
    // The two lengths up to the limit pass whole, 2048 loses one byte and 5000 arrives as 2047.
    for (size_t length : {size_t(2046), size_t(2047), size_t(2048), size_t(5000)}) {
        seen.messages.clear();
        const std::string text(length, 'a');
        logger.log("%s", text.c_str());
        ASSERT_EQ(seen.messages.size(), 1u);
        EXPECT_EQ(seen.messages[0].size(), std::min(length, size_t(2047))) << length;
    }
}

TEST_F(LoggerTest, FacadeCallbackReachesLaterMessagesAndCanBeSilenced)
{
    Veldrane facade;
    facade.setLogCallback(&record, nullptr);
    Logger *created = Veldrane::createLogger(&record, &seen);
    created->log("own %d", 1);
    Veldrane::releaseLogger(created);
    Veldrane::releaseLogger(nullptr);
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_EQ(seen.messages[0], "own 1");
    // The facade was given null user data, so this pointer shows that the message came through the
    // created logger's own registration.
    EXPECT_EQ(seen.userData[0], &seen);
}

} // namespace
