// Reading the engraving host's reply frames, alone and through a host that
// sends them.
#include <string>

#include <gtest/gtest.h>

#include "foundation/json_text.hpp"
#include "score/host/child_process.hpp"
#include "score/host/host_reply.hpp"
#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"
#include "score_test_support.hpp"
#include "support/scripted_host.hpp"

namespace cantaro::score {
namespace {

// Gives valid JSON of exactly that depth, with the innermost array empty: 3 levels make "[[[]]]".
std::string nested_arrays(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// A reply whose result nests `levels` arrays, inside the reply's own object.
std::string reply_nesting(int levels) {
    // The reply's own object counts as a level too, so n arrays make a frame n + 1 deep.
    return "{\"ok\": true, \"result\": " + nested_arrays(levels) + "}";
}

TEST(HostReplies, AFrameThatIsNoReplyIsAChannelError) {
    // An "ok" has to be there and be a JSON boolean, so the number 1 is refused like a missing
    // one. The depth of 300000 shows that a frame far past the bound still ends in an exception
    // that can be caught.
    for (const std::string& frame :
         {std::string(), std::string("not json"), std::string("[true]"), std::string("{}"),
          std::string("{\"ok\": 1}"), std::string("{\"ok\": true"), reply_nesting(MAX_JSON_NESTING_DEPTH),
          reply_nesting(300000)}) {
        // A failure prints the first 80 characters only, since the deepest frame is over 600000
        // long.
        EXPECT_THROW(read_host_reply(frame), ChannelError) << frame.substr(0, 80);
    }
    // The deepest frame accepted: MAX_JSON_NESTING_DEPTH - 1 arrays and the object around them
    // come to the bound itself.
    EXPECT_EQ(read_host_reply(reply_nesting(MAX_JSON_NESTING_DEPTH - 1)).at("ok"), true);
    // A refusal is a well-formed reply and is returned as one; it becomes an error only once
    // reply_result reads it.
    EXPECT_EQ(read_host_reply("{\"ok\": false}").at("ok"), false);
}

TEST(HostReplies, TheFirstFrameAnnouncesTheVersionAndTheHostsOwnProcess) {
    const HostHello plain = read_host_hello("{\"ok\": true, \"result\": {\"version\": \"6.3.0\"}}");
    EXPECT_EQ(plain.version, "6.3.0");
    EXPECT_FALSE(plain.pid.has_value());
    // 1 is the lowest process id taken, as 0 is among the refused frames below.
    EXPECT_EQ(read_host_hello("{\"ok\": true, \"result\": {\"version\": \"6.3.0\", \"pid\": 1}}").pid, 1);
    // The last frame's id is one more than a signed 32-bit integer holds, so it has to be refused
    // rather than narrowed to a negative number.
    for (const char* frame :
         {"{\"ok\": true, \"result\": {}}", "{\"ok\": true, \"result\": {\"version\": 6}}",
          "{\"ok\": false, \"result\": {\"version\": \"6\"}}", "{\"ok\": true}", "[]",
          "{\"ok\": true, \"result\": {\"version\": \"6\", \"pid\": 0}}",
          "{\"ok\": true, \"result\": {\"version\": \"6\", \"pid\": -3}}",
          "{\"ok\": true, \"result\": {\"version\": \"6\", \"pid\": \"12\"}}",
          "{\"ok\": true, \"result\": {\"version\": \"6\", \"pid\": 2147483648}}"}) {
        EXPECT_THROW(read_host_hello(frame), ChannelError) << frame;
    }
}

// Only a true "outgrown" says the library ran out of the memory it may have.
TEST(HostReplies, AReplyThatTheLibraryOutgrewItsMemoryIsAChannelOutgrown) {
    EXPECT_THROW(read_host_reply("{\"ok\": false, \"error\": \"no memory\", \"outgrown\": true}"), ChannelOutgrown);
    // The flag counts only at the top level of the reply: the same name inside "result" is the
    // call's own data.
    for (const char* frame : {"{\"ok\": false, \"outgrown\": false}", "{\"ok\": false, \"outgrown\": 1}",
                              "{\"ok\": true, \"result\": {\"outgrown\": true}}"}) {
        EXPECT_NO_THROW(read_host_reply(frame)) << frame;
    }
}

TEST(HostReplies, ResultsAreReadAsTheCallNeedsThem) {
    const auto reply = [](const char* result) {
        return read_host_reply(std::string("{\"ok\": true, \"result\": ") + result + "}");
    };
    // Both ends of the 32-bit range are read exactly; the loop below goes one past each.
    EXPECT_EQ(reply_result<int>(reply("2147483647"), "getPageCount"), 2147483647);
    EXPECT_EQ(reply_result<int>(reply("-2147483648"), "getPageCount"), -2147483648LL);
    EXPECT_EQ(reply_result<bool>(reply("false"), "loadData"), false);
    EXPECT_EQ(reply_result<std::string>(reply("\"<svg/>\""), "renderToSVG"), "<svg/>");
    EXPECT_EQ(reply_result<Json>(reply("[{\"tstamp\": 0}]"), "renderToTimemap"),
              Json::parse("[{\"tstamp\": 0}]"));
    // A missing result reads as null where any JSON will do, but is an error where a string is
    // asked for, as the last check here shows.
    EXPECT_EQ(reply_result<Json>(read_host_reply("{\"ok\": true}"), "redoLayout"), Json());
    // Nothing is converted to fit: a fraction is not rounded, and neither the text "3" nor true
    // passes for a number.
    for (const char* result : {"2147483648", "-2147483649", "1.5", "\"3\"", "true", "null"}) {
        EXPECT_THROW(reply_result<int>(reply(result), "getPageCount"), EngravingServiceError) << result;
    }
    try {
        (void)reply_result<bool>(reply("1"), "loadData");
        ADD_FAILURE() << "no error";
    } catch (const EngravingServiceError& error) {
        EXPECT_EQ(error.message(), "Cantaro could not draw the score this time; try again.")
            << "the learner reads no name of a call";
    }
    EXPECT_THROW(reply_result<std::string>(read_host_reply("{\"ok\": true}"), "getMEI"),
                 EngravingServiceError);
}

TEST(HostReplies, ARefusedCallIsAToolkitErrorWithTheToolkitsReason) {
    // A reason that is not text is written out as compact JSON, and a missing one leaves the
    // message ending after the colon and space.
    const std::pair<const char*, std::string> cases[] = {
        {"{\"ok\": false, \"error\": \"no such page\"}", "Verovio renderToSVG failed: no such page"},
        {"{\"ok\": false, \"error\": {\"code\": 3}}", "Verovio renderToSVG failed: {\"code\":3}"},
        {"{\"ok\": false}", "Verovio renderToSVG failed: "},
    };
    for (const auto& [frame, message] : cases) {
        try {
            reply_result<std::string>(read_host_reply(frame), "renderToSVG");
            ADD_FAILURE() << frame;
        } catch (const ToolkitError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// A host whose replies nest without end fails the call as the engraving
// service, with the reason, and the program goes on.
TEST(HostReplies, AHostSendingTooDeepRepliesFailsAsTheEngravingService) {
    const testing::TempDir dir;
    // This is a JavaScript expression, so the host builds the brackets itself and the script stays
    // short.
    const std::string deep = "'{\"ok\": true, \"result\": ' + '['.repeat(300000) + ']'.repeat(300000) + '}'";
    // After its first frame the script answers whatever arrives without reading it, each time with
    // the body's length in four big-endian bytes and then the body.
    const auto script =
        dir.write("deep.mjs", test_support::hello_frame("deep") +
                                  "process.stdin.on('data', () => {\n"
                                  "  const body = Buffer.from(" +
                                  deep +
                                  ");\n"
                                  "  const header = Buffer.alloc(4); header.writeUInt32BE(body.length);\n"
                                  "  process.stdout.write(Buffer.concat([header, body]));\n});\n");
    // Made outside the try, so that a host failing to start fails the test instead of passing for
    // the expected error.
    VerovioHostToolkit host({find_node_executable(), script});
    try {
        host.getElementsAtTime(0);
        FAIL() << "no error";
    } catch (const EngravingServiceError& error) {
        // The exception being handled can be had only inside the handler, so its description is
        // made here.
        EXPECT_NE(describe_exception(std::current_exception()).find("not readable JSON"), std::string::npos)
            << describe_exception(std::current_exception());
    }
}

// A timemap the toolkit gives as JSON text is read by the same bound.
TEST(HostReplies, ATimemapSentAsTextNestsNoDeeperThanAReply) {
    testing::FakeScoreFixture fixture;
    // Json built from a C string is a JSON string holding this text, not the parsed array, which
    // is what puts the service's own parsing to the test.
    fixture.toolkit->timemap = Json("[{\"tstamp\": 0, \"on\": [\"n1\"]}]");
    fixture.service.load(fixture.score_path);
    EXPECT_EQ(fixture.service.score_timemap().note_timestamps, (std::vector<std::int64_t>{0}));
    fixture.toolkit->timemap = Json(nested_arrays(300000));
    EXPECT_THROW(fixture.service.load(fixture.score_path), ResourceError);
}

// An entry without a timestamp in milliseconds is the toolkit's fault: a
// note's fails the load, another's the first question that reads it.
TEST(HostReplies, TimemapEntriesWithoutATimestampAreToolkitErrors) {
    testing::FakeScoreFixture fixture;
    // The load passes although the second entry has no "tstamp", because that entry starts no
    // note; cursor_at then meets it.
    fixture.load(Json::array({testing::onset(0, {"n1"}), Json{{"measureOn", "m2"}}}));
    EXPECT_THROW(fixture.service.cursor_at(0), ToolkitError);
    // A timestamp written as the text "0" counts as none.
    fixture.toolkit->timemap = Json::array({Json{{"tstamp", "0"}, {"on", {"n1"}}}});
    try {
        fixture.service.load(fixture.score_path);
        FAIL() << "no error";
    } catch (const ResourceError& error) {
        // The load wraps the toolkit's error in its own. If nothing were nested, rethrow_if_nested
        // would return quietly and this check would fail.
        EXPECT_THROW(std::rethrow_if_nested(error), ToolkitError);
    }
}

}  // namespace
}  // namespace cantaro::score
