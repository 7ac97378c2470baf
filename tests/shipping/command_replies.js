// The smoke movie of tests/shipping/command_replies_test.py (ES5). The test
// serves it with `var SMOKE = {...};` put in front (the folder of the run's
// own drive, the download's size and SHA-256) and signs the whole.
//
// It sends the launcher's commands one after another and logs every reply,
// the final one and those before it (progress), through LOG: "REPLY <text>"
// for COMPLETE_EVENT, "CALL UPDATE_PROGRESS <text>" for the plain download's
// progress, each text URI-encoded so that it holds no comma (LOG takes one
// argument). Replies are logged from a timer, never inside the fscommand call
// that caused them. At the end it logs "SMOKE END" and closes the launcher.

var ROOT = SMOKE.root;  // "X:\\", the drive of the run's own folder
var BYTES = "";         // every byte value once, as WRITE_FILE takes it
for (var b = 0; b < 256; ++b) BYTES += (b < 16 ? "0" : "") + b.toString(16);

// [command, arguments, the reply words that end the step]
var STEPS = [
  ["GET_VERSION", "", ["GET_VERSION"]],
  ["GET_WINDOWS_VER", "", ["GET_WINDOWS_VER", "GET_WINDOWS_VER_FAILTE"]],
  ["GET_MACADDR", "", ["GET_MACADDR"]],
  ["GET_CURRENT_PROCESS_ID", "", ["GET_CURRENT_PROCESS_ID"]],
  ["GET_PROCESS", "", ["GET_PROCESS", "GET_PROCESS_FAILTE"]],
  ["GET_PARENT_FILE", "", ["GET_PARENT_FILE"]],
  ["GET_EXE_VER", ROOT + "launcher.exe", ["GET_EXE_VER", "GET_EXE_VER_FAILED"]],
  ["SET_ENVIRONMENT", "MORVANE_SMOKE,a value with spaces", ["SET_ENVIRONMENT"]],
  ["GET_ENVIRONMENT", "MORVANE_SMOKE", ["GET_ENVIRONMENT"]],
  ["GET_ENVIRONMENT", "PROCESSOR_ARCHITECTURE", ["GET_ENVIRONMENT"]],  // which build runs
  ["FREE_SPACE", ROOT, ["FREE_SPACE", "FREE_SPACE_FAILED"]],
  // Files: every byte value written, read back, looked for, renamed, hashed, deleted.
  ["WRITE_FILE", ROOT + "bytes.bin," + BYTES, ["WRITE_FILE"]],
  ["READ_FILE", ROOT + "bytes.bin", ["READ_FILE"]],
  ["HAVE_THIS_FILE", ROOT + "bytes.bin", ["HAVE_FILE", "NO_HAVE_FILE"]],
  ["FILE_REPLACE_NAME", ROOT + "bytes.bin," + ROOT + "renamed.bin", ["FILE_REPLACE_NAME"]],
  ["HAVE_THIS_FILE", ROOT + "bytes.bin", ["HAVE_FILE", "NO_HAVE_FILE"]],
  ["HAVE_THIS_FILE", ROOT + "renamed.bin", ["HAVE_FILE", "NO_HAVE_FILE"]],
  ["CALCULATE_MD5", ROOT + "renamed.bin", ["CALCULATE_MD5"]],
  ["CALCULATE_SHA256", ROOT + "renamed.bin", ["CALCULATE_SHA256", "CALCULATE_SHA256_FAILED"]],
  ["DELETE_FILE", ROOT + "renamed.bin", ["DELETE_FILE_SUCC", "DELETE_FILE_FAILTE"]],
  ["DELETE_FILE", ROOT + "renamed.bin", ["DELETE_FILE_SUCC", "DELETE_FILE_FAILTE"]],
  ["CALCULATE_SHA256", ROOT + "renamed.bin", ["CALCULATE_SHA256", "CALCULATE_SHA256_FAILED"]],
  // A resumable download with its size and digest, its signature (at most
  // 64 bytes, no digest: the empty last field), the signature checked; a
  // missing file.
  ["FETCH_FILE", stage.resolve("payload.bin") + "," + ROOT + "payload.bin," + SMOKE.payloadSize + "," +
                 SMOKE.payloadSha256, ["FETCH_DONE", "FETCH_FAILED"]],
  ["FETCH_FILE", stage.resolve("payload.bin.sig") + "," + ROOT + "payload.bin.sig,max:64,",
                 ["FETCH_DONE", "FETCH_FAILED"]],
  ["VERIFY_SIGNATURE", ROOT + "payload.bin", ["VERIFY_SIGNATURE_COMPLETE", "VERIFY_SIGNATURE_FAILED"]],
  ["VERIFY_SIGNATURE", ROOT + "config.txt," + ROOT + "payload.bin.sig",
                       ["VERIFY_SIGNATURE_COMPLETE", "VERIFY_SIGNATURE_FAILED"]],
  ["CALCULATE_SHA256", ROOT + "payload.bin", ["CALCULATE_SHA256", "CALCULATE_SHA256_FAILED"]],
  ["CALCULATE_MD5", ROOT + "payload.bin", ["CALCULATE_MD5"]],
  ["FETCH_FILE", stage.resolve("missing.bin") + "," + ROOT + "missing.bin,max:1000,",
                 ["FETCH_DONE", "FETCH_FAILED"]],
  // The plain download of a QuickLZ file, unpacked; a file that is none.
  ["START_DOWNLOAD", stage.resolve("packed.qlz") + "," + ROOT + "packed.qlz", ["LOADER_COMPLETE", "LOADER_FAILTE"]],
  ["DECOMPRESS", ROOT + "packed.qlz," + ROOT + "unpacked.bin", ["DECOMPRESS_COMPLETE", "DECOMPRESS_FAILTE"]],
  ["CALCULATE_SHA256", ROOT + "unpacked.bin", ["CALCULATE_SHA256", "CALCULATE_SHA256_FAILED"]],
  ["CALCULATE_MD5", ROOT + "unpacked.bin", ["CALCULATE_MD5"]],
  ["DECOMPRESS", ROOT + "payload.bin.sig," + ROOT + "not-unpacked.bin", ["DECOMPRESS_COMPLETE", "DECOMPRESS_FAILTE"]],
  // The update engine: a chunked release of the same text into the empty
  // folder "game", checked, applied, its version read before and after.
  ["RELEASE_STATE", ROOT + "game", ["RELEASE_STATE", "RELEASE_STATE_FAILED"]],
  ["UPDATE_CHECK", ROOT + "game," + stage.resolve("release/manifest.json"), ["UPDATE_CHECK", "UPDATE_CHECK_FAILED"]],
  ["UPDATE_APPLY", ROOT + "game," + stage.resolve("release/manifest.json"), ["UPDATE_DONE", "UPDATE_FAILED"]],
  ["RELEASE_STATE", ROOT + "game", ["RELEASE_STATE", "RELEASE_STATE_FAILED"]]
];

var next = 0;
var waitingFor = [];
var replies = [];

function log(text) {
  fscommand("LOG", text);
}

function sendNext() {
  if (next >= STEPS.length) {
    log("SMOKE END");
    fscommand("CLOSE_WINDOWS", "");
    return;
  }
  var step = STEPS[next++];
  waitingFor = step[2];
  fscommand(step[0], step[1]);
}

function handleReplies() {
  while (replies.length > 0) {
    var text = replies.shift();
    log(text);
    var reply = text.indexOf("REPLY ") === 0 ? decodeURIComponent(text.substring(6)) : "";
    var comma = reply.indexOf(",");
    var word = comma < 0 ? reply : reply.substring(0, comma);
    if (reply !== "" && waitingFor.indexOf(word) >= 0) {
      waitingFor = [];
      setTimeout(sendNext, 10);
    }
  }
}

function COMPLETE_EVENT(text) {
  replies.push("REPLY " + encodeURIComponent(String(text)));
  setTimeout(handleReplies, 10);
}

function UPDATE_PROGRESS(text) {
  replies.push("CALL UPDATE_PROGRESS " + encodeURIComponent(String(text)));
  setTimeout(handleReplies, 10);
}

log("SMOKE START");
setTimeout(sendNext, 10);
