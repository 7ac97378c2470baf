// The file commands on real files and folders in a fresh temporary folder.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>

#include "command_fixture.h"
#include "core/release_manifest.h"
#include "mapped_drive.h"
#include "winlib/handle.h"
#include "win_test_support.h"

namespace {

using Strings = std::vector<std::string>;
using testing_support::CurrentFolder;
using testing_support::MappedDrive;
using testing_support::ReadFileText;
using testing_support::TempDir;
using testing_support::WriteFileText;

// Sends the file commands through the bridge's dispatcher and checks both the reply text and what
// is left on disk. The fixture maps a drive to the test's temporary folder and makes a folder on
// it current, so dir_ paths and Root() paths name the same files. Replies covers the commands that
// answer at once. The manifest check answers through the job queue and clearing the cache ends
// after its reply, so those tests pump until the result shows. Where a reply does not tell success
// from refusal, the tests look at the files or at the lines NewLogLines returns since its last
// call.
bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Every test runs from the folder "current" on a drive of its own, mapped to
// the test's temporary folder: a command that deletes or resolves a path
// wrongly (an empty path, the current drive's root, a relative path) can
// reach nothing but that folder. Under Wine the drive Z: is the whole Linux
// file system.
class FileCommandsTest : public CommandBridgeTest {
 protected:
  // The order matters: the drive needs dir_, and the current folder needs the drive. A failed
  // ASSERT here makes GoogleTest skip the test body, so no deleting command is sent without a
  // drive of its own.
  void SetUp() override {
    CommandBridgeTest::SetUp();
    drive_ = std::make_unique<MappedDrive>(dir_.path());
    ASSERT_TRUE(drive_->mapped()) << "no drive of its own: nothing may run";
    ASSERT_TRUE(::CreateDirectoryA((Root() + "current").c_str(), nullptr));
    current_ = std::make_unique<CurrentFolder>(Root() + "current");
    ASSERT_TRUE(current_->set());
  }
  // Runs even when SetUp stopped half way; resetting a pointer that was never filled does nothing.
  void TearDown() override {
    current_.reset();  // back to the previous folder before the drive goes
    drive_.reset();
    CommandBridgeTest::TearDown();
  }

  // Joins two fields the way the movie does. Nothing is escaped, so a comma inside either one
  // would make a third field.
  std::string Args(const std::string& a, const std::string& b) { return a + "," + b; }
  // "Q:\", the root of the test's drive.
  std::string Root() const { return drive_->drive() + "\\"; }

  // Declared first, so it is ready before SetUp maps it and is destroyed after the drive and the
  // current folder.
  TempDir dir_;
  std::unique_ptr<MappedDrive> drive_;
  std::unique_ptr<CurrentFolder> current_;
};

TEST_F(FileCommandsTest, WriteFileDecodesPairsOfDigits) {
  const std::string path = dir_.File("out.bin");
  const struct {
    const char* text;
    const char* reply;
    std::string content;  // after the command; the file held "old" before
  } cases[] = {
      {"4A6", "WRITE_FILE,0", "old"},               // odd length: nothing touched
      {"", "WRITE_FILE,1", ""},                      // empty: truncated
      {"4A6b", "WRITE_FILE,1", "\x4A\x6B"},          // both letter cases
      {"zz", "WRITE_FILE,1", std::string(1, '\0')},  // not a digit: 0
  };
  for (const auto& c : cases) {
    // Every case starts from "old" again, so an untouched file, a truncated one and a rewritten
    // one can be told apart.
    ASSERT_TRUE(WriteFileText(path, "old"));
    EXPECT_EQ(Replies("WRITE_FILE", Args(path, c.text).c_str()), Strings{c.reply}) << c.text;
    EXPECT_EQ(ReadFileText(path), c.content) << c.text;
  }
}

TEST_F(FileCommandsTest, WriteFileSpansManyBlocksAndFailsWithoutItsFolder) {
  std::string text;
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    static const char kDigits[] = "0123456789ABCDEF";
    // The cast keeps the low 8 bits: i = 37 gives 259, stored as 3. As 7 is odd, all 256 byte
    // values occur before the sequence repeats.
    const unsigned char b = static_cast<unsigned char>(i * 7);
    // High half first: i = 33 gives 231, or 0xE7, written as "E7". The 3000 bytes thus become 6000
    // digits.
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
    bytes += static_cast<char>(b);
  }
  const std::string path = dir_.File("big.bin");
  EXPECT_EQ(Replies("WRITE_FILE", Args(path, text).c_str()), Strings{"WRITE_FILE,1"});
  EXPECT_EQ(ReadFileText(path), bytes);

  // The command does not create the folder above its target: it replies 0 and leaves nothing
  // behind.
  const std::string noFolder = dir_.File("missing\\x.bin");
  EXPECT_EQ(Replies("WRITE_FILE", Args(noFolder, "00").c_str()), Strings{"WRITE_FILE,0"});
  EXPECT_FALSE(Exists(noFolder));
}

TEST_F(FileCommandsTest, ReadFileRepliesUpperCaseHex) {
  const std::string path = dir_.File("in.bin");
  // The length is given because the first byte is zero and would otherwise end the string at once.
  // The expected 00FF10 shows that neither a zero byte nor one above 0x7F upsets the reply.
  ASSERT_TRUE(WriteFileText(path, std::string("\x00\xFF\x10", 3)));
  EXPECT_EQ(Replies("READ_FILE", path.c_str()), Strings{"READ_FILE,00FF10"});
  // A file that cannot be read gives the command word with an empty field, not silence.
  EXPECT_EQ(Replies("READ_FILE", dir_.File("missing.bin").c_str()), Strings{"READ_FILE,"});
}

TEST_F(FileCommandsTest, ReadFileOfOneMebibyteRepliesEveryByte) {
  std::string content(1 << 20, '\0');
  // i * 31 alone repeats every 256 bytes; i / 1021 shifts the pattern as it goes, so neighbouring
  // blocks differ and a block repeated or swapped would show. At i = 1021 the sum is 31651 + 1,
  // which leaves 0xA4 instead of 0xA3.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 31 + i / 1021) & 0xFF);
  const std::string path = dir_.File("large.bin");
  ASSERT_TRUE(WriteFileText(path, content));
  const Strings replies = Replies("READ_FILE", path.c_str());
  ASSERT_EQ(replies.size(), 1u);
  std::string expected = "READ_FILE,";
  for (const char byte : content) {
    char pair[3];
    // Without the cast a negative char would be widened to int and 0xFF printed as FFFFFFFF. The
    // buffer holds two digits and the terminator.
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(byte));
    expected += pair;
  }
  EXPECT_TRUE(replies[0] == expected);  // not printed: 2 MiB
}

// The launcher's own rules for a manifest, off the UI thread: the reply
// names the format and version, or the problem with its commas made
// semicolons (the movie splits replies at commas).
TEST_F(FileCommandsTest, CheckManifestRepliesLaterWithTheLaunchersProblem) {
  // A manifest the check accepts, with a single file. Each faulty case below changes one thing in
  // it, so the problem in the reply can come from that change alone.
  core::ReleaseManifest sample;
  sample.version = 7;
  sample.run = "game.exe";
  core::ReleaseFile file;
  file.path = "game.exe";
  file.sha256 = std::string(64, 'a');
  file.md5 = std::string(32, 'b');
  file.packedSha256 = std::string(64, 'c');
  // The packed name is derived from the packed hash, so the two fields agree.
  file.packed = core::PackedName(file.packedSha256);
  sample.files.push_back(file);
  const std::string good = core::FormatReleaseManifest(sample);
  // Replaces the first match in a copy of the good text. The searched text must occur exactly as
  // the formatter spells it, or replace throws. Searching for the key together with its value
  // changes "path" and leaves "run", which also holds game.exe.
  const auto changed = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string tooLarge = Root() + "large.json";
  {
    // Opened with share mode 0, so the handle has to be closed at the end of this block before the
    // command can open the file.
    const winlib::UniqueFileHandle large(
        ::CreateFileA(tooLarge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    // One byte over the limit, 16777217 in all. Moving the end of the file sets that size without
    // writing the content.
    size.QuadPart = core::kMaxManifestSize + 1;
    ASSERT_TRUE(::SetFilePointerEx(large.get(), size, nullptr, FILE_BEGIN) && ::SetEndOfFile(large.get()));
  }
  const struct {
    const char* name;
    // With an empty text the loop writes nothing: missing.json stays absent, and large.json is the
    // file made above.
    std::string text;  // empty: no file
    std::string reply;
  } cases[] = {
      {"good.json", good, "CHECK_MANIFEST,%s,1,7"},
      {"twice.json", changed("\"version\": 7", "\"version\": 7, \"version\": 8"),
       "CHECK_MANIFEST_FAILED,%s,the key 'version' twice in one object"},
      {"short.json", changed("\"path\": \"game.exe\"", "\"path\": \"MORVAN~1.JSO\""),
       "CHECK_MANIFEST_FAILED,%s,file 'MORVAN~1.JSO': the short name form 'MORVAN~1.JSO'"},
      {"comma.json", changed("\"path\": \"game.exe\"", "\"path\": \"a,b/nul .txt\""),
       "CHECK_MANIFEST_FAILED,%s,file 'a;b/nul .txt': the device name 'nul .txt'"},
      {"missing.json", "", "CHECK_MANIFEST_FAILED,%s,the file cannot be read"},
      {"large.json", "", "CHECK_MANIFEST_FAILED,%s,larger than the 16777216 bytes a manifest may take"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Root() + c.name;
    if (!c.text.empty()) {
      ASSERT_TRUE(WriteFileText(path, c.text));
    }
    // Drops the lines logged so far, so that the last line read below belongs to this check.
    NewLogLines();
    // Nothing is replied during the call itself; the answer comes once the job's result is
    // delivered.
    EXPECT_TRUE(Send("CHECK_MANIFEST", path.c_str()).empty());
    std::vector<testing_support::MovieCall> calls;
    // Deliver hands over finished jobs on this thread, and the reply then appears among the
    // movie's calls. If time runs out, calls stays empty and the size check below ends the test.
    testing_support::PumpUntil([&] {
      theApp.Jobs.Deliver();
      calls = testing_support::TakeMovieCalls();
      return !calls.empty();
    }, 10000);
    std::string reply = c.reply;
    // The drive letter is known only at run time, so the full path is put into the expected text
    // here.
    reply.replace(reply.find("%s"), 2, path);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, reply);
    const Strings lines = NewLogLines();
    ASSERT_FALSE(lines.empty());
    // rfind from position 0 can match only at the start, so this tests the prefix; the rest of the
    // line is left open.
    EXPECT_EQ(lines.back().rfind("Check manifest: " + path + ", ", 0), 0u) << lines.back();
  }
  // The comma makes two arguments where one is taken: there is no reply, only the log line.
  EXPECT_TRUE(Send("CHECK_MANIFEST", "a,b").empty());
  EXPECT_EQ(NewLogLines().back(), "CHECK_MANIFEST, argc must equal: 1");
}

TEST_F(FileCommandsTest, PathsOfMaxPathCharactersAreRefused) {
  // MAX_PATH is 260, so the last name alone already fills it before the folder is added.
  const std::string longPath = dir_.path() + "\\" + std::string(MAX_PATH, 'a');
  EXPECT_EQ(Replies("READ_FILE", longPath.c_str()), Strings{"READ_FILE,"});
  EXPECT_EQ(Replies("WRITE_FILE", Args(longPath, "00").c_str()), Strings{"WRITE_FILE,0"});
  EXPECT_EQ(Replies("HAVE_THIS_FILE", longPath.c_str()), Strings{"NO_HAVE_FILE," + longPath});
  EXPECT_EQ(Replies("DELETE_FILE", longPath.c_str()), Strings{"DELETE_FILE_FAILTE," + longPath});
  EXPECT_EQ(Replies("DELETE_CATALOGUE", Args(longPath, "*.*").c_str()), Strings{"DELETE_CATALOGUE,0"});
  // Here the folder is fine and the pattern is too long. The reply is 1 all the same, as it is for
  // this command throughout these tests, so it says nothing about the outcome.
  EXPECT_EQ(Replies("DELETE_SUB_DIRECTORY", Args(dir_.path(), std::string(MAX_PATH, '*')).c_str()),
            Strings{"DELETE_SUB_DIRECTORY,1"});
}

TEST_F(FileCommandsTest, DeleteCatalogueRemovesTheWholeTree) {
  const std::string missing = dir_.File("missing");
  // The two commands differ on a missing folder: this one replies 0, the next one 1.
  EXPECT_EQ(Replies("DELETE_CATALOGUE", Args(missing, "*.tmp").c_str()), Strings{"DELETE_CATALOGUE,0"});
  EXPECT_EQ(Replies("DELETE_SUB_DIRECTORY", Args(missing, "*.tmp").c_str()), Strings{"DELETE_SUB_DIRECTORY,1"});

  // The pattern is not used: every name goes, at every level.
  const std::string tree = dir_.File("tree");
  // CreateDirectoryA makes one level at a time, so parents come first.
  ASSERT_TRUE(::CreateDirectoryA(tree.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryA((tree + "\\sub").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryA((tree + "\\sub\\deeper").c_str(), nullptr));
  // Only a.tmp matches the pattern sent below; the others, one without an extension, show that it
  // is not applied.
  for (const char* name : {"\\a.tmp", "\\b.dat", "\\sub\\c.dat", "\\sub\\deeper\\d"})
    ASSERT_TRUE(WriteFileText(tree + name, "x"));
  EXPECT_EQ(Replies("DELETE_CATALOGUE", Args(tree, "*.tmp").c_str()), Strings{"DELETE_CATALOGUE,1"});
  EXPECT_FALSE(Exists(tree));
}

TEST_F(FileCommandsTest, DeleteSubDirectoryFiltersTheTopLevelOnly) {
  const std::string top = dir_.File("top");
  ASSERT_TRUE(::CreateDirectoryA(top.c_str(), nullptr));
  // A folder whose own name matches goes with its content, though inner.dat does not match. "keep"
  // does not match and is not searched, so nested.tmp stays although its name would fit.
  ASSERT_TRUE(::CreateDirectoryA((top + "\\x.tmp").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryA((top + "\\keep").c_str(), nullptr));
  for (const char* name : {"\\a.tmp", "\\b.dat", "\\x.tmp\\inner.dat", "\\keep\\nested.tmp"})
    ASSERT_TRUE(WriteFileText(top + name, "x"));

  EXPECT_EQ(Replies("DELETE_SUB_DIRECTORY", Args(top, "*.tmp").c_str()), Strings{"DELETE_SUB_DIRECTORY,1"});
  EXPECT_FALSE(Exists(top + "\\a.tmp"));
  EXPECT_FALSE(Exists(top + "\\x.tmp"));
  EXPECT_TRUE(Exists(top + "\\b.dat"));
  EXPECT_TRUE(Exists(top + "\\keep\\nested.tmp"));
}

TEST_F(FileCommandsTest, DeleteCatalogueRemovesAFolderLinkButNotWhatItPointsAt) {
  const std::string outside = dir_.File("outside");
  ASSERT_TRUE(::CreateDirectoryA(outside.c_str(), nullptr));
  ASSERT_TRUE(WriteFileText(outside + "\\precious.dat", "x"));
  const std::string tree = dir_.File("tree");
  ASSERT_TRUE(::CreateDirectoryA(tree.c_str(), nullptr));
  const std::string link = tree + "\\link";
  // Making a link may need a privilege or developer mode. The attributes are those of the link
  // itself, so the second condition confirms that a real link was made; a plain folder would prove
  // nothing here.
  if (!::CreateSymbolicLinkA(link.c_str(), outside.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !(::GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "this system makes no folder links";
  }
  EXPECT_EQ(Replies("DELETE_CATALOGUE", Args(tree, "*.*").c_str()), Strings{"DELETE_CATALOGUE,1"});
  EXPECT_FALSE(Exists(tree));
  // Read by its own path, not through the link, which is gone with the tree.
  EXPECT_EQ(ReadFileText(outside + "\\precious.dat"), "x");
}

// An empty folder would search the current drive's root, and "C:" the root
// of drive C; no root may be emptied, whatever the spelling (the fixture's
// drive is the current one).
TEST_F(FileCommandsTest, DeletionsRefuseRootsAndBareDrives) {
  const std::string drive = drive_->drive();
  const std::string root = Root();
  ASSERT_TRUE(::CreateDirectoryA((root + "current\\sub").c_str(), nullptr));
  // One file at each depth, so that emptying the root, the current folder or the one below it
  // would show.
  const Strings files = {root + "at-root.txt", root + "current\\in-current.txt",
                         root + "current\\sub\\deeper.txt"};
  for (const std::string& file : files) ASSERT_TRUE(WriteFileText(file, "keep"));

  // The current folder is "current", directly below the root, so ".." is the root and "..\.."
  // cannot climb past it. A bare "Q:" means the drive's current folder and is refused too. The
  // last row holds a share's root and the drive in its two device spellings.
  const std::string refused[] = {
      "",       drive,           root,           drive + "/", "\\",          "/",
      "..",     "..\\..",        root + ".",     root + "..", root + "current\\..",
      "\\\\server\\share", "\\\\?\\" + root, "\\\\.\\" + drive,
  };
  for (const std::string& folder : refused) {
    // An empty folder only stays first as ",": the split moves empty fields
    // behind the others.
    const std::string arguments = Args(folder, folder.empty() ? "" : "*");
    EXPECT_EQ(Replies("DELETE_CATALOGUE", arguments.c_str()), Strings{"DELETE_CATALOGUE,0"}) << folder;
    // Exactly two lines, the dispatch and the refusal with the folder as it was sent. Reading them
    // here also leaves the next command's lines on their own.
    EXPECT_EQ(NewLogLines(), (Strings{"DispatchFSCommand: DELETE_CATALOGUE\t" + arguments,
                                      "DELETE_CATALOGUE refused, no folder below a root: " + folder}));
    EXPECT_EQ(Replies("DELETE_SUB_DIRECTORY", arguments.c_str()), Strings{"DELETE_SUB_DIRECTORY,1"}) << folder;
    EXPECT_EQ(NewLogLines(), (Strings{"DispatchFSCommand: DELETE_SUB_DIRECTORY\t" + arguments,
                                      "DELETE_SUB_DIRECTORY refused, no folder below a root: " + folder}));
    // ASSERT rather than EXPECT: once a file is lost, the remaining spellings would run on a
    // damaged tree.
    for (const std::string& file : files) ASSERT_EQ(ReadFileText(file), "keep") << folder << ": " << file;
  }

  // Folders below the root, relative to the current folder or to the drive's
  // current folder, are still emptied.
  EXPECT_EQ(Replies("DELETE_SUB_DIRECTORY", "sub,*.txt"), Strings{"DELETE_SUB_DIRECTORY,1"});
  EXPECT_FALSE(Exists(root + "current\\sub\\deeper.txt"));
  // "Q:sub" has no separator after the colon, so it means Q:\current\sub. The reply 1 also shows
  // that the folder itself outlived the previous command, as a missing one gives 0.
  EXPECT_EQ(Replies("DELETE_CATALOGUE", (drive + "sub,*.*").c_str()), Strings{"DELETE_CATALOGUE,1"});
  EXPECT_FALSE(Exists(root + "current\\sub"));
  EXPECT_EQ(ReadFileText(root + "current\\in-current.txt"), "keep");
  EXPECT_EQ(ReadFileText(root + "at-root.txt"), "keep");
}

// The path is treated as a search, so wildcards work and a folder counts as a file. The reply
// repeats the path as it was sent, not the name found.
TEST_F(FileCommandsTest, HaveThisFileFindsFilesFoldersAndPatterns) {
  ASSERT_TRUE(WriteFileText(dir_.File("a.dat"), "x"));
  const struct {
    std::string path;
    const char* word;
  } cases[] = {
      {dir_.File("a.dat"), "HAVE_FILE"},
      {dir_.File("*.dat"), "HAVE_FILE"},
      {dir_.path(), "HAVE_FILE"},
      {dir_.File("*.tmp"), "NO_HAVE_FILE"},
      {dir_.File("b.dat"), "NO_HAVE_FILE"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Replies("HAVE_THIS_FILE", c.path.c_str()), Strings{std::string(c.word) + "," + c.path});
}

TEST_F(FileCommandsTest, FileReplaceNameRepliesTheOldPathWhateverTheOutcome) {
  const std::string from = dir_.File("from.txt");
  const std::string to = dir_.File("to.txt");
  ASSERT_TRUE(WriteFileText(from, "new"));
  ASSERT_TRUE(WriteFileText(to, "kept"));
  // The target exists, so nothing is moved or overwritten, yet the reply is the same as for the
  // successful move below. Only the disk tells them apart.
  EXPECT_EQ(Replies("FILE_REPLACE_NAME", Args(from, to).c_str()), Strings{"FILE_REPLACE_NAME," + from});
  EXPECT_EQ(ReadFileText(to), "kept");
  EXPECT_EQ(ReadFileText(from), "new");

  const std::string moved = dir_.File("moved.txt");
  EXPECT_EQ(Replies("FILE_REPLACE_NAME", Args(from, moved).c_str()), Strings{"FILE_REPLACE_NAME," + from});
  EXPECT_EQ(ReadFileText(moved), "new");
  EXPECT_FALSE(Exists(from));
}

TEST_F(FileCommandsTest, DeleteFileReportsItsOutcome) {
  const std::string path = dir_.File("gone.txt");
  ASSERT_TRUE(WriteFileText(path, "x"));
  EXPECT_EQ(Replies("DELETE_FILE", path.c_str()), Strings{"DELETE_FILE_SUCC," + path});
  EXPECT_FALSE(Exists(path));
  // The second deletion finds no file and gives the failure word, compared in the spelling the
  // command sends.
  EXPECT_EQ(Replies("DELETE_FILE", path.c_str()), Strings{"DELETE_FILE_FAILTE," + path});
}

TEST_F(FileCommandsTest, GetNFolderAsksTheShellByNumber) {
  // Asks the shell for the expected path, so the test does not depend on the machine or its user.
  // FALSE means the folder is not created; if the call fails, the zeroed buffer gives an empty
  // string.
  const auto folder = [](int csidl) {
    char path[MAX_PATH] = {};
    EXPECT_TRUE(::SHGetSpecialFolderPathA(nullptr, path, csidl, FALSE));
    return std::string(path);
  };
  // 5 is the value of CSIDL_PERSONAL, the documents folder.
  EXPECT_EQ(Replies("GET_NFOLDER", "5"), Strings{"GET_NFOLDER," + folder(CSIDL_PERSONAL)});
  // Not a number: folder 0, the desktop.
  EXPECT_EQ(Replies("GET_NFOLDER", "desk"), Strings{"GET_NFOLDER," + folder(CSIDL_DESKTOP)});
}

// The user's profile for the length of a test.
class ProfileFolder {
 public:
  // Saves the present value before replacing it. An empty folder removes the variable, since
  // Windows deletes one that is set to null.
  explicit ProfileFolder(const std::string& folder) {
    char saved[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableA("USERPROFILE", saved, MAX_PATH);
    // The call returns 0 for an unset variable and the size needed when the buffer is too small,
    // so the buffer is used only for lengths in between.
    if (length > 0 && length < MAX_PATH) saved_ = saved;
    ::SetEnvironmentVariableA("USERPROFILE", folder.empty() ? nullptr : folder.c_str());
  }
  // An empty saved_ removes the variable again instead of leaving it set to an empty text.
  ~ProfileFolder() { ::SetEnvironmentVariableA("USERPROFILE", saved_.empty() ? nullptr : saved_.c_str()); }
  // A copy would put the old value back a second time, possibly in the middle of another test.
  ProfileFolder(const ProfileFolder&) = delete;
  ProfileFolder& operator=(const ProfileFolder&) = delete;

 private:
  std::string saved_;
};

// Starts with a separator, so it is appended straight to a profile folder.
constexpr char kCacheBelowProfile[] = "\\AppData\\LocalLow\\Unity\\WebPlayer\\Cache";

// Unquoted, a profile path with a blank ("...\Public Gamer") became two
// paths for del and rmdir: the folder "...\Public" and one relative to the
// current folder. And "cmd.exe" was looked up in the current folder too.
TEST_F(FileCommandsTest, ClearCacheEmptiesOnlyTheCacheOfAProfileWithBlanks) {
  const std::string users = Root() + "Users";
  const std::string cache = users + "\\Public Gamer" + kCacheBelowProfile;
  // Creates all missing folders on the way and returns an error code, not a BOOL, hence the
  // comparison with ERROR_SUCCESS.
  ASSERT_EQ(::SHCreateDirectoryExA(nullptr, (cache + "\\sub").c_str(), nullptr), ERROR_SUCCESS);
  ASSERT_TRUE(WriteFileText(cache + "\\a.dat", "x"));
  ASSERT_TRUE(WriteFileText(cache + "\\sub\\b.dat", "x"));
  // The decoys: the profile's neighbour named by the path's first part, the
  // rest of the path under the current folder, and a cmd.exe there.
  const std::string current = Root() + "current";
  // Split at its blank, the cache path would end in "Gamer\AppData\...", which from the current
  // folder leads exactly here.
  const std::string relativeCache = current + "\\Gamer" + kCacheBelowProfile;
  ASSERT_EQ(::SHCreateDirectoryExA(nullptr, (users + "\\Public").c_str(), nullptr), ERROR_SUCCESS);
  ASSERT_EQ(::SHCreateDirectoryExA(nullptr, relativeCache.c_str(), nullptr), ERROR_SUCCESS);
  const Strings decoys = {users + "\\Public\\keep.dat", relativeCache + "\\keep.dat"};
  for (const std::string& decoy : decoys) ASSERT_TRUE(WriteFileText(decoy, "keep"));
  ASSERT_TRUE(::CopyFileA((testing_support::TestBinDir() + "\\child_program.exe").c_str(),
                          (current + "\\cmd.exe").c_str(), FALSE));
  // The path a run of the copied cmd.exe would write to. That the file is still missing at the end
  // shows the decoy was not started.
  const std::string decoyRecord = dir_.File("decoy-cmd-ran.txt");
  ::SetEnvironmentVariableA("MORVANE_CHILD_RECORD", decoyRecord.c_str());

  {
    const ProfileFolder profile(users + "\\Public Gamer");
    // The arguments have no effect. The reply does not wait for the deletion, hence the wait for
    // the folder below.
    EXPECT_EQ(Replies("CLEARCACHE", "any,thing"), Strings{"CLEARCACHE,1"});
    EXPECT_EQ(NewLogLines(), Strings{"DispatchFSCommand: CLEARCACHE\tany,thing"});
    // rmdir comes after del: once the cache is gone, the command is done.
    EXPECT_TRUE(testing_support::PumpUntil([&] { return !Exists(cache); }, 60000));
  }
  ::SetEnvironmentVariableA("MORVANE_CHILD_RECORD", nullptr);
  // Only the last folder of the path goes; its parent stays.
  EXPECT_TRUE(Exists(users + "\\Public Gamer\\AppData\\LocalLow\\Unity\\WebPlayer"));
  for (const std::string& decoy : decoys) EXPECT_EQ(ReadFileText(decoy), "keep") << decoy;
  EXPECT_FALSE(Exists(decoyRecord));
}

// Unset, relative (to the current folder or drive), or with a percent sign
// that cmd would expand again: nothing is started.
TEST_F(FileCommandsTest, ClearCacheWithoutAFullProfilePathStartsNothing) {
  // The last entry is a full path apart from its percent signs, so they alone can be the reason
  // for refusing it.
  for (const std::string& folder : {std::string(), std::string("Gamer"), std::string("\\Users\\Gamer"),
                                    dir_.File("100%TEMP%Gamer")}) {
    const ProfileFolder profile(folder);
    // The reply is 1 here too. The difference from a real run is the second log line, which the
    // successful case above does not have.
    EXPECT_EQ(Replies("CLEARCACHE", ""), Strings{"CLEARCACHE,1"}) << folder;
    EXPECT_EQ(NewLogLines(), (Strings{"DispatchFSCommand: CLEARCACHE\t", "CLEARCACHE: no usable USERPROFILE"}))
        << folder;
  }
}

}  // namespace
