// The dispatcher and the command table: names, argument rules, reply forms.
#include <windows.h>

#include <new>
#include <stdexcept>

#include "command_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Each command gets a count it does not accept. Empty values count too: "a," and "," are two
// arguments each, so commands that take one refuse them.
TEST_F(CommandBridgeTest, WrongArgumentCountIsLoggedAndGetsNoReply) {
  const struct {
    const char* command;
    const char* arguments;
    // Written out in full because the logged name can differ from the command: START_DOWNLOAD logs
    // START_DOWNLOADF.
    const char* logLine;
  } cases[] = {
      {"SETCONFIG", "0", "SETCONFIG, argc must equal: 2"},
      {"GET_NFOLDER", "5,6", "GET_NFOLDER, argc must equal: 1"},
      {"GET_ENVIRONMENT", "A,B", "GET_ENVIRONMENT, argc must equal: 1"},
      {"SET_ENVIRONMENT", "A", "SET_ENVIRONMENT, argc must equal: 2"},
      {"WART_AND_CLOSE", "1,2", "WART_AND_CLOSE, argc must equal: 1"},
      {"GET_EXE_VER", "a.exe,b.exe", "GET_EXE_VER, argc must equal: 1"},
      {"KILL_PROCESS", "1,2", "KILL_PROCESS, argc must equal: 1"},
      {"DELETE_CATALOGUE", "C:\\x", "DELETE_CATALOGUE, argc must equal: 2"},
      {"DELETE_SUB_DIRECTORY", "C:\\x,*.tmp,y", "DELETE_SUB_DIRECTORY, argc must equal: 2"},
      {"READ_FILE", "a,b", "READ_FILE, argc must equal: 1"},
      {"WRITE_FILE", "a", "WRITE_FILE, argc must equal: 2"},
      {"LOAD_SWF", "a,b", "LOAD_SWF, argc must equal: 1"},
      {"CALCULATE_MD5", "a,b", "CALCULATE_MD5, argc must equal: 1"},
      {"DECOMPRESS", "a", "DECOMPRESS, argc must equal: 2"},
      {"FILE_REPLACE_NAME", "a", "FILE_REPLACE_NAME, argc must equal: 2"},
      {"DELETE_FILE", "a,", "DELETE_FILE, argc must equal: 1"},
      {"START_DOWNLOAD", "http://x/a", "START_DOWNLOADF, argc must equal: 2"},
      {"HAVE_THIS_FILE", ",", "HAVE_THIS_FILE, argc must equal: 1"},
      {"LOG", "one, two", "LOG, argc must equal: 1"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Send(c.command, c.arguments).empty()) << c.command;
    // NewLogLines moves its mark on each call, so every case sees just its own two lines, the
    // dispatch and then the complaint.
    EXPECT_EQ(NewLogLines(), (Strings{std::string("DispatchFSCommand: ") + c.command + "\t" +
                                          c.arguments,
                                      c.logLine}))
        << c.command;
  }
  // LOAD_SWF is among the cases: refusing its arguments must also mean that no movie load was
  // started.
  EXPECT_TRUE(testing_support::TakeMovieLoads().empty());
}

TEST_F(CommandBridgeTest, SimpleRepliesAreTheWordAndItsValuesJoinedByCommas) {
  theApp.AccessToken = "token-1";
  const struct {
    const char* command;
    const char* arguments;
    // A std::string and not a literal pointer, since the process id is known only at run time.
    std::string reply;
  } cases[] = {
      {"GET_VERSION", "", "GET_VERSION,1"},
      {"START_MOVE", "", "START_MOVE"},
      {"RETURN_WINDOWS", "ignored,values", "RETURN_WINDOWS"},
      {"GET_CURRENT_PROCESS_ID", "", "GET_CURRENT_PROCESS_ID," + std::to_string(::GetCurrentProcessId())},
      {"GETACCESSTOKEN", "", "GETACCESSTOKEN,token-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Replies(c.command, c.arguments), Strings{c.reply}) << c.command;
}

TEST_F(CommandBridgeTest, InertCommandsOnlyLogTheirDispatch) {
  for (const char* command : {"COMPRESS", "BEGIN_GAME"}) {
    EXPECT_TRUE(Send(command, "a,b").empty());
    // Exactly one line: the two arguments draw no complaint about their count, and the name is not
    // reported as unknown.
    EXPECT_EQ(NewLogLines(), Strings{std::string("DispatchFSCommand: ") + command + "\ta,b"});
  }
}

TEST_F(CommandBridgeTest, UnknownNamesAreReportedAndGetNoReply) {
  // Names match exactly: another letter case is another name.
  EXPECT_TRUE(Send("get_version", "%s%n").empty());
  // The %s%n comes back unchanged, so the arguments were not expanded as a format. The empty third
  // string is a line without a prefix, which ProcessLogLines adds to the message before it.
  EXPECT_EQ(NewLogLines(), (Strings{"DispatchFSCommand: get_version\t%s%n",
                                    "CmdHandler is not found: get_version", ""}));

  // A long name is cut to fit the message; a format in it stays text.
  const std::string longName = "%n%s" + std::string(2000, 'X');
  EXPECT_TRUE(Send(longName.c_str(), "").empty());
  const Strings lines = NewLogLines();
  // Two lines, not three as above: the cut falls inside the name, so nothing follows it. The
  // assertion also guards the index below.
  ASSERT_EQ(lines.size(), 2u);
  // The message is held to 1022 characters. Its fixed text, up to and including the space after
  // the colon, takes 25, so 997 of the name's 2004 characters remain.
  EXPECT_EQ(lines[1], "CmdHandler is not found: " + longName.substr(0, 1022 - 25));
}

// The dispatcher runs inside the player's window procedure: whatever a handler
// throws (here from its reply into the movie) must end there, logged.
TEST_F(CommandBridgeTest, WhatAHandlerThrowsIsLoggedAndGoesNoFurther) {
  const struct {
    // An exception_ptr lets one table hold unrelated types. The int is not derived from
    // std::exception and so has no what() text, which is why its line says "unknown exception".
    std::exception_ptr error;
    const char* logLine;
  } cases[] = {
      {std::make_exception_ptr(std::runtime_error("the component failed")),
       "CmdHandler failed: GET_VERSION, the component failed"},
      {std::make_exception_ptr(std::bad_alloc()), "CmdHandler failed: GET_VERSION, std::bad_alloc"},
      {std::make_exception_ptr(42), "CmdHandler failed: GET_VERSION, unknown exception"},
  };
  for (const auto& c : cases) {
    // Must be armed before Send, because the throw comes from the reply that GET_VERSION makes
    // during its dispatch.
    testing_support::ThrowOnNextMovieCall(c.error);
    std::vector<testing_support::MovieCall> calls;
    EXPECT_NO_THROW(calls = Send("GET_VERSION", "")) << c.logLine;
    EXPECT_TRUE(calls.empty()) << c.logLine;
    EXPECT_EQ(NewLogLines(), (Strings{"DispatchFSCommand: GET_VERSION\t", c.logLine}));
  }
  // The next command is served as ever.
  EXPECT_EQ(Replies("GET_VERSION", ""), Strings{"GET_VERSION,1"});
}

// The value is checked in two forms: the text must equal it exactly, while the raw request must
// not contain its tags as they stand. Unescaped, they would close the string element and open a
// second one.
TEST_F(CommandBridgeTest, MarkupInAValueReachesTheMovieAsTheSameText) {
  theApp.AccessToken = "a&b<c>\"</string><string>x";
  const auto calls = Send("GETACCESSTOKEN", "");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "GETACCESSTOKEN,a&b<c>\"</string><string>x");
  EXPECT_EQ(calls[0].request.find("</string><string>x"), std::string::npos);
  // theApp outlives this test, so the token would otherwise still be set for the tests that
  // follow.
  theApp.AccessToken.clear();
}

}  // namespace
