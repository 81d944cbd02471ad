// The analytics endpoint's answers: the count reader and the outcome of a batch.

#include "Studio/Server/AnalyticsResponse.h"

#include <gtest/gtest.h>

#include <string>

namespace yq::studio {
namespace {

// The reader works on raw text and does not parse JSON. A result of -1 means no usable count,
// which covers a missing key, a quoted number, a negative one and a value too large for 32 bits:
// 2147483647 is read, 2147483648 is not.
TEST(AnalyticsResponse, CountsAreReadAfterTheirQuotedKey) {
    struct Case {
        const char* text;
        const char* key;
        std::int32_t count;
    };
    // Spaces, tabs and line breaks may surround the colon, and digits end at the first other
    // character, so 12x reads as 12. In the row with the escaped quotes, a backslash stands before
    // the closing quote, so the quoted key does not match.
    const Case cases[] = {
        {R"({"acknowledged": 25})", "acknowledged", 25},
        {R"({"acknowledged":7,"rejected":3})", "rejected", 3},
        {"{\"accepted\" :\n\t 12x}", "accepted", 12},
        {R"({"acknowledged": -1})", "acknowledged", -1},
        {R"({"acknowledged": "5"})", "acknowledged", -1},
        {R"({"acknowledged": 2147483647})", "acknowledged", 2147483647},
        {R"({"acknowledged": 2147483648})", "acknowledged", -1},
        {R"({"acknowledged": 99999999999999999999999})", "acknowledged", -1},
        {R"({"acknowledged"})", "acknowledged", -1},
        {R"({acknowledged: 5})", "acknowledged", -1},
        {R"({"note": "acknowledged", "other": 3, "acknowledged": 9})", "acknowledged", 3}, // the first occurrence
        {R"({"x": "\"rejected\": 4"})", "rejected", -1},
        {"", "accepted", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindJsonCount(c.text, c.key), c.count) << c.text;
}

// Every row is judged as a batch of 25 events. Acknowledging 25 or more settles it. With 20
// acknowledged, 5 rejected completes the total and the batch is dropped with 5 lost, while no
// rejected count leaves 5 unexplained and asks for a retry.
TEST(AnalyticsResponse, OutcomesFollowTheStatusAndCounts) {
    struct Case {
        bool completed;
        std::int32_t status;
        const char* body;
        AnalyticsOutcome outcome;
        std::int64_t rejected;
    };
    using O = AnalyticsOutcome;
    // Status 0, 408, 429, 503 and an incomplete request are retried with nothing counted as
    // rejected. The 400, 404 and 302 rows are final, so all 25 events count as rejected.
    const Case cases[] = {
        {true, 200, R"({"acknowledged": 25})", O::Acknowledged, 0},
        {true, 200, R"({"acknowledged": 30})", O::Acknowledged, 0},
        {true, 202, R"({"accepted": 25})", O::Acknowledged, 0},
        {true, 200, R"({"acknowledged": 20, "accepted": 25})", O::Retry, 0}, // acknowledged present: it decides
        {true, 200, R"({"acknowledged": 20, "rejected": 5})", O::FinalDrop, 5},
        {true, 200, R"({"acknowledged": 20})", O::Retry, 0},
        {true, 200, "not json at all", O::Retry, 0},
        {true, 200, "", O::Retry, 0},
        {false, 200, R"({"acknowledged": 25})", O::Retry, 0},
        {true, 0, "", O::Retry, 0},
        {true, 408, "", O::Retry, 0},
        {true, 429, "", O::Retry, 0},
        {true, 503, "", O::Retry, 0},
        {true, 400, "bad", O::FinalDrop, 25},
        {true, 404, "", O::FinalDrop, 25},
        {true, 302, "", O::FinalDrop, 25},
    };
    for (const Case& c : cases) {
        const AnalyticsVerdict v = EvaluateAnalyticsResponse(25, c.completed, c.status, c.body, "connect failed");
        EXPECT_EQ(v.outcome, c.outcome) << c.status << " " << c.body;
        EXPECT_EQ(v.rejected, c.rejected) << c.status << " " << c.body;
    }
}

TEST(AnalyticsResponse, ThePrefixIsBoundedAndPrintable) {
    std::string body = "line\none\ttab\r";
    // The body is now 13 + 1000 = 1013 characters, well past the 512 that are kept.
    body.append(1000, 'x');
    const AnalyticsVerdict v = EvaluateAnalyticsResponse(1, true, 400, body, "");
    EXPECT_EQ(v.responsePrefix.size(), 512u);
    // Line feed and carriage return each become one space while the tab stays, so the length of
    // these 13 characters does not change.
    EXPECT_EQ(v.responsePrefix.substr(0, 13), "line one\ttab ");
    // For a request that did not complete, the prefix comes from the error text, cleaned the same
    // way.
    EXPECT_EQ(EvaluateAnalyticsResponse(1, false, 0, "", "Couldn't connect\n").responsePrefix, "Couldn't connect ");
}

} // namespace
} // namespace yq::studio
