// The update commands through the real dispatcher: the mirrors of the
// launcher's own settings (config.txt's UpdateMirrors) are asked after the
// movie's.
#include "loopback_http_server.h"  // first: winsock2.h before windows.h

#include <windows.h>

#include <chrono>
#include <thread>

#include "command_fixture.h"
#include "mapped_drive.h"
#include "win_test_support.h"

namespace {

using Strings = std::vector<std::string>;

class UpdateCommandsTest : public CommandBridgeTest {
 protected:
  void TearDown() override {
    theApp.Config.UpdateMirrors.clear();
    CommandBridgeTest::TearDown();
  }

  // The run's reply, its tasks delivered to the UI thread as its idle handler does.
  std::string Reply() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      theApp.OnIdle(0);
      for (const testing_support::MovieCall& call : testing_support::TakeMovieCalls()) return call.text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no reply within 30 s";
    return "";
  }
};

TEST_F(UpdateCommandsTest, TheLaunchersOwnMirrorsFollowTheMovies) {
  testing_support::LoopbackHttpServer server;
  ASSERT_TRUE(server.listening());
  testing_support::TempDir dir;
  testing_support::MappedDrive drive(dir.path());
  ASSERT_TRUE(drive.mapped());
  const std::string folder = drive.drive() + "\\game";
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  // A mirror the movie names too is asked once.
  theApp.Config.UpdateMirrors = server.Url("/own/manifest.json") + "|" + server.Url("/movie/manifest.json");
  const std::string arguments = folder + "," + server.Url("/movie/manifest.json");
  EXPECT_TRUE(Send("UPDATE_CHECK", arguments.c_str()).empty());
  EXPECT_EQ(Reply(), "UPDATE_CHECK_FAILED," + folder + ",MANIFEST");
  EXPECT_EQ(server.Requests(), (Strings{"/movie/manifest.json.zst", "/movie/manifest.json", "/own/manifest.json.zst",
                                        "/own/manifest.json"}));
}

}  // namespace
