/*
 * Tests the dispatch layer. ParseRequestParams turns a body into a name-to-value map, and Param
 * and NumberParam read from that map. RunEndpoint finds the row whose path matches in a table of
 * TEndpoint rows and calls its handler under AgentStateLock. TEndpointArguments lets a handler
 * read only the parameters its row declares. The test handlers share the globals lastSeen and
 * lockHeldDuringHandler, which the RunEndpoint tests read after each call. Every test must leave
 * AgentStateLock unlocked, because later tests try_lock it.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "Dispatch.h"
#include "common/AgentState.h"
#include "kit/SBException.h"

namespace {

// One body and the whole map it must parse into; name also becomes the gtest case name through the
// instantiation lambda.
struct ParseCase {
    const char* name;
    std::string body;
    TRequestParams expected;
};

// Prints only the name, so a failing case is reported by name and not by its raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// "p0=0&p1=1&..." with `count` pairs, and the parameters it carries.
std::string Pairs(size_t count) {
    std::string body;
    for (size_t i = 0; i < count; ++i) {
        // Only the first pair has no leading '&'; a count of 3 gives "p0=0&p1=1&p2=2", and a count
        // of 0 gives an empty body.
        body += (i ? "&p" : "p") + std::to_string(i) + "=" + std::to_string(i);
    }
    return body;
}

TRequestParams PairsMap(size_t count) {
    TRequestParams params;
    // The map the same count must parse into, so "p2" maps to "2"; a count of 0 gives an empty
    // map.
    for (size_t i = 0; i < count; ++i) params["p" + std::to_string(i)] = std::to_string(i);
    return params;
}

class ParseRequestParamsTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseRequestParamsTest, parses_body_into_pairs) {
    // The whole map is compared, so an extra or a missing key fails the case as surely as a wrong
    // value does.
    EXPECT_EQ(ParseRequestParams(GetParam().body), GetParam().expected);
}

// Taken together, the cases expect the following. A later duplicate name overwrites an earlier
// one. A pair without '=' sets an empty value. Only the first '=' splits a pair. '%' and '+' are
// kept as they are. Any of the control bytes tried, placed before the first NUL, empties the whole
// result. Reading stops at the first NUL. A body of exactly kMostRequestParams pairs is read, and
// one pair more gives nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRequestParamsTest,
    testing::Values(
        ParseCase{"empty_body", "", {}},
        ParseCase{"two_pairs", "sessionID=ab&inData=x", {{"sessionID", "ab"}, {"inData", "x"}}},
        ParseCase{"last_of_equal_names_wins", "a=1&a=2", {{"a", "2"}}},
        ParseCase{"pair_without_equals_empties_earlier_value", "a=1&a", {{"a", ""}}},
        ParseCase{"later_equals_belongs_to_value", "a=b=c", {{"a", "b=c"}}},
        ParseCase{"no_percent_decoding_in_names", "a%3Db=1", {{"a%3Db", "1"}}},
        ParseCase{"plus_stays_plus", "x=a+b", {{"x", "a+b"}}},
        ParseCase{"empty_pairs_set_empty_name", "&a=1&&", {{"", ""}, {"a", "1"}}},
        ParseCase{"leading_equals_sets_empty_name", "=v", {{"", "v"}}},
        ParseCase{"trailing_line_feed_drops_everything", "a=1&b=2\n", {}},
        ParseCase{"tab_anywhere_drops_everything", "a=1\t&b=2", {}},
        ParseCase{"carriage_return_drops_everything", "a=\r1", {}},
        ParseCase{"control_byte_0x1f_drops_everything", "a=1\x1f", {}},
        ParseCase{
            "bytes_above_0x7f_are_ordinary", "n=\xC4\x90\xFF\x7F", {{"n", "\xC4\x90\xFF\x7F"}}},
        ParseCase{
            "read_up_to_first_nul", std::string("a=1&b=2\0&c=3", 12), {{"a", "1"}, {"b", "2"}}},
        ParseCase{"nul_first_gives_nothing", std::string("\0a=1", 4), {}},
        ParseCase{"control_byte_after_nul_is_ignored", std::string("a=1\0\n", 5), {{"a", "1"}}},
        ParseCase{"most_pairs_are_read", Pairs(kMostRequestParams), PairsMap(kMostRequestParams)},
        ParseCase{"one_pair_more_gives_nothing", Pairs(kMostRequestParams + 1), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Leading blanks are skipped, a sign is taken, and reading stops at the first non-digit. Missing
// or non-numeric text gives 0. Values out of range are clamped, so "99999999999" reads as
// INT32_MAX.
TEST(NumberParamTest, reads_numbers_as_atoi_does) {
    const TRequestParams params = {{"abc", "abc"},          {"px", "12px"}, {"blank", " 12"},
                                   {"neg", "-3"},           {"plus", "+7"}, {"huge", "99999999999"},
                                   {"tiny", "-99999999999"}};
    EXPECT_EQ(NumberParam(params, "abc"), 0);
    EXPECT_EQ(NumberParam(params, "px"), 12);
    EXPECT_EQ(NumberParam(params, "blank"), 12);
    EXPECT_EQ(NumberParam(params, "neg"), -3);
    EXPECT_EQ(NumberParam(params, "plus"), 7);
    EXPECT_EQ(NumberParam(params, "missing"), 0);
    EXPECT_EQ(NumberParam(params, "huge"), INT32_MAX);
    EXPECT_EQ(NumberParam(params, "tiny"), INT32_MIN);
}

TEST(ParamTest, missing_parameter_reads_empty) {
    EXPECT_EQ(Param({{"a", "1"}}, "b"), "");
    EXPECT_EQ(Param({{"a", "1"}}, "a"), "1");
    // Names are matched case by case, so "A" does not find "a".
    EXPECT_EQ(Param({{"a", "1"}}, "A"), "");
}

// The unknown-path test seeds this value to see whether any handler ran at all.
std::string lastSeen;
bool lockHeldDuringHandler = false;

void Echo(const TEndpointArguments& arguments, std::string& reply) {
    lastSeen = arguments.Text("x");
    lockHeldDuringHandler = !AgentStateLock.try_lock();
    // When the try succeeded, the lock is released at once, so the handler leaves it as it found
    // it.
    if (!lockHeldDuringHandler) AgentStateLock.unlock();
    reply = "echo:" + lastSeen;
}

// The reply is written before the throw, so the 404 test shows that RunEndpoint empties a reply
// that a failed handler has touched.
template <class E>
void Throws(const TEndpointArguments&, std::string& reply) {
    reply = "partial";
    throw E("handler failed");
}

// A row that reads what it does not declare is a fault of the table.
void ReadsUndeclared(const TEndpointArguments& arguments, std::string& reply) {
    // "y" is not among the row's declared parameters, so reading it throws std::logic_error and
    // the call ends in a 404.
    reply = arguments.Text("y");
}

void ReadsTextAsNumber(const TEndpointArguments& arguments, std::string& reply) {
    // "x" is declared with the default kind, text, so reading it as a number throws.
    reply = std::to_string(arguments.Number("x"));
}

// Each row holds a path, its declared parameters and its handler. A parameter given without a kind
// is a text parameter.
const std::vector<TEndpoint> kTestTable = {
    {"/echo", {{"x"}}, Echo},
    {"/kit", {}, Throws<SBException>},
    {"/internal", {}, Throws<SBInternalException>},
    {"/conversion", {}, Throws<std::range_error>},
    {"/undeclared", {{"x"}}, ReadsUndeclared},
    {"/kind", {{"x"}}, ReadsTextAsNumber},
};

TEST(RunEndpointTest, calls_the_matching_handler_under_the_state_lock) {
    std::string reply;
    EXPECT_EQ(RunEndpoint(kTestTable, "/echo", "x=42", reply), 200);
    EXPECT_EQ(reply, "echo:42");
    EXPECT_TRUE(lockHeldDuringHandler);
    // Succeeding here shows that RunEndpoint released the lock after the handler returned.
    EXPECT_TRUE(AgentStateLock.try_lock());
    AgentStateLock.unlock();
}

TEST(RunEndpointTest, unknown_paths_answer_200_with_nothing) {
    // Paths are matched exactly. A different case, a trailing slash, a query string, an empty path
    // and a path without the leading slash all miss. A miss still answers 200, but it empties the
    // reply and runs no handler.
    for (const char* path : {"/ECHO", "/echo/", "/echo?x=1", "", "echo"}) {
        std::string reply = "stale";
        lastSeen = "untouched";
        EXPECT_EQ(RunEndpoint(kTestTable, path, "x=1", reply), 200) << path;
        EXPECT_EQ(reply, "") << path;
        EXPECT_EQ(lastSeen, "untouched") << path;
    }
}

TEST(RunEndpointTest, escaping_exception_answers_404_without_body_and_releases_lock) {
    for (const char* path : {"/kit", "/internal", "/conversion", "/undeclared", "/kind"}) {
        std::string reply;
        EXPECT_EQ(RunEndpoint(kTestTable, path, "x=1&y=2", reply), 404) << path;
        EXPECT_EQ(reply, "") << path;
        // ASSERT stops the loop at the first path that left the lock held, since every later
        // try_lock would fail for that reason alone.
        ASSERT_TRUE(AgentStateLock.try_lock()) << path;
        AgentStateLock.unlock();
    }
}

TEST(EndpointArgumentsTest, reads_declared_parameters_as_declared_and_tracks_them) {
    const TRequestParams params = {{"name", "Ký"}, {"count", "12px"}, {"extra", "x"}};
    const std::vector<TParameter> declared = {
        {"name"}, {"count", TParameterKind::Number}, {"absent"}};
    const TEndpointArguments arguments(params, declared);
    // Unread lists the declared names not yet read, in declaration order. "absent" is listed
    // although the request does not carry it.
    EXPECT_EQ(arguments.Unread(), (std::vector<std::string_view>{"name", "count", "absent"}));
    EXPECT_EQ(arguments.Text("name"), "Ký");
    // "12px" reads as 12, as NumberParam reads it.
    EXPECT_EQ(arguments.Number("count"), 12);
    EXPECT_EQ(arguments.Unread(), (std::vector<std::string_view>{"absent"}));
    EXPECT_EQ(arguments.Text("absent"), "");
    EXPECT_TRUE(arguments.Unread().empty());
    // A name present in the request but not declared throws. So does reading a parameter as the
    // other kind, in either direction.
    EXPECT_THROW(arguments.Text("extra"), std::logic_error);
    EXPECT_THROW(arguments.Text("count"), std::logic_error);
    EXPECT_THROW(arguments.Number("name"), std::logic_error);
}

}  // namespace
