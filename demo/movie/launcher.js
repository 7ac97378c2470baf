// Morvane launcher movie (ES5). It installs the release that the patch
// server publishes (made by morvane-publish) and starts the game, all
// through the launcher's commands: the movie itself touches neither the disk
// nor the network.
//
// The update is a chain of steps. Each step sends one command and names the
// reply words it waits for (`send`); the launcher's COMPLETE_EVENT reply
// picks the next step. Replies are handled from a timer, never inside the
// fscommand call that caused them, so the chain never nests.
//
// The launcher's update engine reads the release first (UPDATE_CHECK): it
// fetches the signed manifest (packed when the server has it so), checks
// its signature against the release keys built into the launcher and its
// version against the installed one, and says what the update takes. A
// chunked release (format 2) is then the engine's work (UPDATE_APPLY): it
// fetches only the chunks the folder lacks over several connections,
// stages and commits it, and reports its progress; the movie shows it.
//
// A release the engine refuses stays out, with the engine's reason on the
// screen. A release of format 1 (whole packed files), which the engine
// leaves to the movie, the movie reads itself and updates file by file;
// nothing from the server is trusted before the release's signature checked
// out: the manifest and its signature are downloaded (each capped in size),
// only the manifest's first bytes are looked at for its version, the
// signature is checked, and only then the manifest is read, and read as
// untrusted text (every path and digest is checked). The signature comes
// from the release's own folder, "releases/<version>/", which the publisher
// never rewrites, so a cache holding an older manifest still finds its
// signature. A release older than the installed one is refused.
//
// The game folder changes all at once: each new file is downloaded by its
// content address (size and SHA-256 checked) into the staging folder,
// unpacked there under its path and checked against the manifest; then the
// launcher's COMMIT_RELEASE puts every staged file in place, removes the
// files the old release had and the new one has not, and records the
// version, through a journal that a kill cannot break. A staged file
// survives a restart and is not downloaded again. After any failure the game
// folder holds the old release as it was, and the game is not started.
//
// Before the first download the free space must hold the downloads and the
// unpacked files. The player can pause the downloads and choose a bandwidth
// limit, kept in a settings file beside the game for later starts.

var STAGING = "morvane-staging";             // the update's own folder in the game folder
var STAGED_MANIFEST = STAGING + "/manifest.json"; // the release to install; its signature beside it
var STAGED_FILES = STAGING + "/files/";      // new files under their paths, checked
var SETTINGS_FILE = "morvane-settings.json"; // {"limit": n}: the player's bandwidth choice in MB/s
var INSTALLED_MANIFEST = "morvane-installed.json"; // the installed release's signed manifest
var MANIFEST_CAP = 16777216;                 // the most a manifest may be, in bytes (as VERIFY_SIGNATURE)
var HINT_BYTES = 256;                        // the manifest's first bytes, where the publisher writes its version
var SIGNATURE_SIZE = 64;
var MAX_VERSION = 9007199254740991;          // the largest integer a JSON number holds exactly
var LIMITS = [0, 1, 5, 20];                  // the choices, MB/s (0: no limit)
var MEGABYTE = 1000000;
var DOWNLOAD_SUFFIX = ".download";

var view = {
  panel: null,
  status: "Starting",
  fraction: 0,
  failed: false,
  lines: [],       // the failure's explanation, wrapped
  speed: 0,        // bytes a second of the running download
  secondsLeft: -1, // of the whole update, -1 while unknown
  attempt: 1,      // of the running download; above 1 after a lost connection
  paused: false,
  limit: 0         // the bandwidth choice in force, MB/s
};

// What the update knows; reset by start().
var update = {
  folder: "",
  installedVersion: 0,
  manifest: null,
  stale: [],       // manifest entries to download, in order
  unpackedTotal: 0, // bytes of the stale files once unpacked
  bytesTotal: 0,   // packed bytes of all stale files
  bytesDone: 0,    // packed bytes of the files finished
  current: null,   // the stale file being downloaded, for progress
  engineRunning: false
};

// ---------------------------------------------------------------- commands

// The step waiting for a reply: {name, on: {WORD: function (values)}}.
var step = { name: "idle", on: {} };
var replies = [];

function log(text) {
  // The launcher splits arguments at commas; LOG takes exactly one.
  fscommand("LOG", String(text).replace(/,/g, ";"));
}

// Waits for one of the reply words, then sends the command. Only the last
// argument may be empty: the launcher moves empty fields to the end.
function send(command, args, name, handlers) {
  for (var i = 0; i < args.length; ++i) {
    if ((args[i] === "" && i < args.length - 1) || String(args[i]).indexOf(",") >= 0) {
      throw new Error(command + " argument " + i + " is empty or holds a comma");
    }
  }
  step = { name: name, on: handlers };
  fscommand(command, args.join(","));
}

// Sends a command of the player's own (pause, bandwidth, settings) outside
// the chain. These commands answer at once, inside the fscommand call, and
// their replies are dropped so that the chain never takes them for its own.
var outsideChain = false;
function sendOutsideChain(command, args) {
  outsideChain = true;
  try {
    fscommand(command, args.join(","));
  } finally {
    outsideChain = false;
  }
}

// Called by the launcher: the reply word and its values joined by commas.
function COMPLETE_EVENT(text) {
  if (outsideChain) return;
  replies.push(String(text));
  setTimeout(handleReplies, 0);
}

function handleReplies() {
  while (replies.length > 0) {
    var text = replies.shift();
    var comma = text.indexOf(",");
    var word = comma < 0 ? text : text.substring(0, comma);
    var values = comma < 0 ? [] : text.substring(comma + 1).split(",");
    if (word === "FETCH_PROGRESS") {
      showFetchProgress(values);
      continue;
    }
    if (word === "UPDATE_PROGRESS") {
      showUpdateProgress(values);
      continue;
    }
    var handler = step.on.hasOwnProperty(word) ? step.on[word] : null;
    if (!handler) {
      log("Reply ignored in step " + step.name + ": " + word);
      continue;
    }
    step = { name: step.name + " (answered)", on: {} };
    try {
      handler(values);
    } catch (e) {
      log("Movie error in " + word + ": " + e.message);
      showFailure("The launcher's movie failed: " + e.message);
    }
  }
}

// "path,received,total,bytesPerSecond,attempt" of the running download.
function showFetchProgress(values) {
  var file = update.current;
  if (!file || update.bytesTotal <= 0) return;
  var received = Math.min(parseInt(values[1], 10) || 0, file.packedSize);
  var speed = parseFloat(values[3]) || 0;
  var attempt = parseInt(values[4], 10) || 1;
  var left = update.bytesTotal - update.bytesDone - received;
  if (attempt > view.attempt) {
    view.attempt = attempt;
    log("Download retried: " + file.path + " (attempt " + attempt + ")");
  }
  view.speed = speed;
  view.secondsLeft = speed > 0 ? Math.ceil(left / speed) : -1;
  setProgress((update.bytesDone + received) / update.bytesTotal);
}

// "folder,phase,downloaded,toDownload,written,toWrite,bytesPerSecond,secondsLeft"
// of the update engine.
var PHASE_TEXTS = {
  MANIFEST: "Checking the release",
  VERIFY: "Checking what an earlier update left",
  COPY: "Reusing the installed files",
  DOWNLOAD: "Downloading",
  COMMIT: "Installing"
};

function showUpdateProgress(values) {
  if (view.failed) return;
  var downloaded = parseFloat(values[2]) || 0;
  var toDownload = parseFloat(values[3]) || 0;
  var written = parseFloat(values[4]) || 0;
  var toWrite = parseFloat(values[5]) || 0;
  view.speed = parseFloat(values[6]) || 0;
  view.secondsLeft = parseInt(values[7], 10);
  if (!(view.secondsLeft >= 0)) view.secondsLeft = -1;
  update.engineRunning = values[1] === "DOWNLOAD";
  var fraction = toDownload > 0 ? downloaded / toDownload : (toWrite > 0 ? written / toWrite : 1);
  var status = PHASE_TEXTS[values[1]] || values[1];
  if (values[1] === "DOWNLOAD" && toDownload > 0) {
    status += " " + megabytes(downloaded, Math.floor) + " of " + megabytes(toDownload);
  }
  setStatus(status, Math.min(1, fraction));
}

// -------------------------------------------------------------- the update

function start() {
  update.installedVersion = 0;
  update.manifest = null;
  update.stale = [];
  update.unpackedTotal = 0;
  update.bytesTotal = 0;
  update.bytesDone = 0;
  update.current = null;
  update.engineRunning = false;
  view.failed = false;
  view.lines = [];
  view.speed = 0;
  view.secondsLeft = -1;
  if (view.paused) togglePause();
  setStatus("Connecting", 0);
  log("Update started");
  send("GET_PARENT_FILE", [], "find the install folder", {
    GET_PARENT_FILE: function (values) {
      update.folder = values.join(",");
      if (update.folder === "" || values.length !== 1) {
        // Every later command would split such a path apart.
        return refuse("The game folder's path is empty or holds a comma; move the game to another folder.");
      }
      readState();
    }
  });
}

// The installed release's version (0 when nothing was installed yet); the
// launcher first finishes an update that was cut short.
function readState() {
  send("RELEASE_STATE", [update.folder], "read the installed version", {
    RELEASE_STATE_FAILED: function (values) {
      log("Release state failed: " + values[1]);
      if (values[1] === "BUSY") return showFailure(ENGINE_REASONS.BUSY);
      showFailure("An earlier update of the game could not be finished: a file of the game is in use or " +
                  "cannot be written. Close the game and press Retry.");
    },
    RELEASE_STATE: function (values) {
      update.installedVersion = parseInt(values[1], 10) || 0;
      log("Installed version: " + update.installedVersion);
      readSettings();
    }
  });
}

// The bandwidth choice of an earlier start, kept beside the game.
function readSettings() {
  send("READ_FILE", [localPath(SETTINGS_FILE)], "read the settings", {
    READ_FILE: function (values) {
      var settings = parseJsonHex(values[0] || "");
      var limit = settings && LIMITS.indexOf(settings.limit) >= 0 ? settings.limit : 0;
      applyLimit(limit);
      checkRelease();
    }
  });
}

var ENGINE_REASONS = {
  MANIFEST: "The release's manifest cannot be used, so it was not installed.",
  SIGNATURE: "The release is not signed by the game's publisher (its manifest or signature was changed), " +
             "so it was not installed.",
  ROLLBACK: "The update server offers a release older than the installed one, so it was not installed.",
  SAME_VERSION: "The update server offers a release with the installed version's number but other files, " +
                "so it was not installed.",
  FORMAT: "The update server changed the release while it was being read. Press Retry.",
  PATH_TOO_LONG: "The game folder's path is too long for the release's files; move the game to a folder " +
                 "with a shorter path.",
  NOT_FOUND: "A part of the release is missing on the update server.",
  NETWORK: "The update server could not be reached. Check the connection and press Retry.",
  DIGEST: "The update server sent parts of the release that do not match its signature, so it was not installed.",
  TOO_LARGE: "The update server sent more than the signed release names or a manifest may hold, so it was not " +
             "installed.",
  TIMEOUT: "The download took too long. Press Retry to go on from where it stopped.",
  TOO_SLOW: "The update server sent too slowly. Press Retry to go on from where it stopped.",
  DISK_FULL: "The disk is full. Free some space and press Retry.",
  FILE: "The game's files could not be written (is the game running?). Close the game and press Retry.",
  CANCELLED: "The update was stopped.",
  BUSY: "Another update of the game is running, maybe in another launcher. Wait until it ends and press Retry.",
  ARGUMENT: "The game folder cannot be used."
};

// The engine checks the release, says what the update takes, and does it.
function checkRelease() {
  var manifestUrl = stage.resolve("manifest.json");
  send("UPDATE_CHECK", [update.folder, manifestUrl], "check the release", {
    UPDATE_CHECK_FAILED: function (values) {
      if (values[1] === "FORMAT") {
        log("Release of format 1: read by the movie");
        return downloadManifest();
      }
      log("Update failed: " + values[1]);
      showFailure(ENGINE_REASONS[values[1]] || "The release could not be checked (" + values[1] + ").");
    },
    UPDATE_CHECK: function (values) {
      var version = values[1];
      var needed = parseFloat(values[5]) || 0;
      var free = parseFloat(values[6]) || 0;
      log("Release: version " + version + "; installed " + values[2] + "; to download " + values[3] +
          " bytes; to write " + values[4] + " bytes");
      if (needed > free) {
        return refuse("There is not enough free disk space for the update: it needs " + megabytes(needed) +
                      " on the game's drive and " + megabytes(free, Math.floor) + " are free. Free another " +
                      megabytes(needed - free) + " and press Retry.");
      }
      applyRelease(manifestUrl);
    }
  });
}

function applyRelease(manifestUrl) {
  setStatus("Updating", 0);
  send("UPDATE_APPLY", [update.folder, manifestUrl], "update the game", {
    UPDATE_FAILED: function (values) {
      update.engineRunning = false;
      log("Update failed: " + values[1]);
      showFailure(ENGINE_REASONS[values[1]] || "The release could not be installed (" + values[1] + ").");
    },
    UPDATE_DONE: function (values) {
      update.engineRunning = false;
      log("Release installed: version " + values[1]);
      readInstalledManifest();
    }
  });
}

// The program to start, from the release the engine installed (checked by
// its signature as it was installed; checked here by the launcher's rules
// and read as untrusted text all the same).
function readInstalledManifest() {
  var installed = localPath(INSTALLED_MANIFEST);
  var noProgram = "The installed release does not name a program to start.";
  send("CHECK_MANIFEST", [installed], "check the installed release", {
    CHECK_MANIFEST_FAILED: function (values) {
      log("Installed release refused: " + values[1]);
      showFailure(noProgram);
    },
    CHECK_MANIFEST: function () {
      send("READ_FILE", [installed], "read the installed release", {
        READ_FILE: function (values) {
          var manifest = parseJsonHex(values[0] || "");
          if (!manifest || commandCannotCarry(manifest.run)) return showFailure(noProgram);
          update.manifest = manifest;
          runGame();
        }
      });
    }
  });
}

function applyLimit(limit) {
  view.limit = limit;
  sendOutsideChain("BANDWIDTH_LIMIT", [String(limit * MEGABYTE)]);
  log("Bandwidth limit: " + (limit ? limit + " MB/s" : "off"));
  stage.invalidate();
}

function chooseLimit(limit) {
  if (limit === view.limit) return;
  applyLimit(limit);
  sendOutsideChain("WRITE_FILE", [localPath(SETTINGS_FILE), hexOf(JSON.stringify({ limit: limit }))]);
}

function togglePause() {
  view.paused = !view.paused;
  sendOutsideChain(view.paused ? "TRANSFERS_PAUSE" : "TRANSFERS_RESUME", ["1"]);
  log(view.paused ? "Downloads paused" : "Downloads resumed");
  stage.invalidate();
}

function downloadManifest() {
  var copy = localPath(STAGED_MANIFEST);
  var signature = copy + ".sig";
  var discard = [copy, signature];
  send("FETCH_FILE", [stage.resolve("manifest.json"), copy, "max:" + MANIFEST_CAP, ""], "download the manifest", {
    FETCH_FAILED: function (values) {
      refuse("The update server's release list (manifest.json) could not be downloaded: " +
             (FETCH_REASONS[values[1]] || values[1]) + ".", discard);
    },
    FETCH_DONE: function () {
      send("READ_FILE", [copy], "read the manifest's version", {
        READ_FILE: function (values) {
          var hint = versionHint(values[0] || "");
          downloadSignature(hint ? "releases/" + hint + "/manifest.json.sig" : "manifest.json.sig", signature, copy,
                            discard);
        }
      });
    }
  });
}

// The version the manifest's first bytes give (READ_FILE's hexadecimal
// text), or 0: untrusted until the signature checks out, only where to find
// it, so nothing else of the manifest is read yet.
function versionHint(hex) {
  var head = "";
  for (var i = 0; i + 1 < Math.min(hex.length, 2 * HINT_BYTES); i += 2) {
    head += String.fromCharCode(parseInt(hex.substring(i, i + 2), 16));
  }
  // The leading members of plain values, then "version" and a whole number.
  var found = /^\s*\{\s*(?:"[^"\\]*"\s*:\s*(?:\d+|"[^"\\]*")\s*,\s*)*?"version"\s*:\s*(\d{1,16})\s*[,}]/.exec(head);
  var version = found ? parseInt(found[1], 10) : 0;
  return isVersion(version) ? version : 0;
}

// A release folder of an older publisher has only the signature beside the manifest.
function downloadSignature(name, signature, copy, discard) {
  send("FETCH_FILE", [stage.resolve(name), signature, SIGNATURE_SIZE, ""], "download the signature", {
    FETCH_FAILED: function (values) {
      if (values[1] === "NOT_FOUND" && name !== "manifest.json.sig") {
        return downloadSignature("manifest.json.sig", signature, copy, discard);
      }
      refuse("The update server sent the release without its signature, so it was not installed.", discard);
    },
    FETCH_DONE: function () { checkSignature(copy, discard); }
  });
}

var SIGNATURE_REFUSALS = {
  TOO_LARGE: "The release's manifest is larger than a manifest may be, so it was not installed.",
  NO_SIGNATURE: "The release's signature is missing or damaged, so it was not installed.",
  BAD_SIGNATURE: "The release is not signed by the game's publisher (its manifest or signature was changed), " +
                 "so it was not installed.",
  NO_FILE: "The release's manifest could not be read from the disk."
};

function checkSignature(copy, discard) {
  setStatus("Checking the release's signature", 0);
  send("VERIFY_SIGNATURE", [copy], "check the signature", {
    VERIFY_SIGNATURE_FAILED: function (values) {
      refuse(SIGNATURE_REFUSALS[values[1]] || "The release's signature was refused (" + values[1] + ").", discard);
    },
    VERIFY_SIGNATURE_COMPLETE: function () {
      log("Release signature valid");
      // The launcher reads the manifest by the rules of the publisher and the engine.
      send("CHECK_MANIFEST", [copy], "check the manifest", {
        CHECK_MANIFEST_FAILED: function (values) {
          refuse("The release's manifest cannot be used: " + values[1] + ".", discard);
        },
        CHECK_MANIFEST: function () {
          send("READ_FILE", [copy], "read the manifest", {
            READ_FILE: function (values) { acceptManifest(values[0] || "", discard); }
          });
        }
      });
    }
  });
}

function acceptManifest(hex, discard) {
  var manifest = parseJsonHex(hex);
  var problem = !manifest ? "it is not JSON" : commaProblem(manifest);
  if (problem) return refuse("The release's manifest cannot be used: " + problem + ".", discard);
  if (manifest.version < update.installedVersion) {
    return refuse("The update server offers version " + manifest.version + ", older than the installed version " +
                  update.installedVersion + ", so it was not installed.", discard);
  }
  update.manifest = manifest;
  log("Manifest: version " + manifest.version + "; " + manifest.files.length + " files");
  if (manifest.format === 2) {
    // The engine found format 1 there a moment ago: the server changed it in between.
    return refuse(ENGINE_REASONS.FORMAT, discard);
  }
  setStatus("Checking files", 0);
  checkFile(0);
}

// Runs `matches(true)` when the file is there with the digest, else `matches(false)`.
function hasDigest(path, sha256, name, matches) {
  send("HAVE_THIS_FILE", [path], "look for " + name, {
    NO_HAVE_FILE: function () { matches(false); },
    HAVE_FILE: function () {
      send("CALCULATE_SHA256", [path], "check " + name, {
        CALCULATE_SHA256_FAILED: function () { matches(false); },
        CALCULATE_SHA256: function (values) { matches(values[0] === sha256); }
      });
    }
  });
}

// Each file: in place with its SHA-256 (then a staged copy left by an
// earlier update goes: the commit would put it in place), or staged and
// checked by an earlier start, or stale.
function checkFile(index) {
  var files = update.manifest.files;
  if (index >= files.length) return afterCheck();
  var file = files[index];
  var staged = localPath(STAGED_FILES + file.path);
  var next = function () { checkFile(index + 1); };
  setStatus("Checking " + file.path, index / files.length);
  hasDigest(localPath(file.path), file.sha256, file.path, function (inPlace) {
    if (inPlace) {
      return send("HAVE_THIS_FILE", [staged], "look for a staged " + file.path, {
        NO_HAVE_FILE: next,
        HAVE_FILE: function () { deleteFiles([staged], next); }
      });
    }
    hasDigest(staged, file.sha256, "the staged " + file.path, function (ready) {
      if (!ready) update.stale.push(file);
      next();
    });
  });
}

function afterCheck() {
  if (update.stale.length === 0) {
    log("All files are up to date or staged");
    return commit();
  }
  for (var i = 0; i < update.stale.length; ++i) {
    update.bytesTotal += update.stale[i].packedSize;
    update.unpackedTotal += update.stale[i].size;
  }
  log("Files to update: " + update.stale.length + "; bytes: " + update.bytesTotal);
  checkFreeSpace(update.bytesTotal + update.unpackedTotal);
}

// The downloads and the unpacked files all wait in the staging folder.
function checkFreeSpace(needed) {
  send("FREE_SPACE", [update.folder], "measure the free space", {
    FREE_SPACE_FAILED: function () {
      log("The free space could not be measured");
      updateFile(0);
    },
    FREE_SPACE: function (values) {
      var free = parseFloat(values[1]);
      if (free >= needed) return updateFile(0);
      refuse("There is not enough free disk space for the update: it needs " + megabytes(needed) +
             " on the game's drive and " + megabytes(free, Math.floor) + " are free. Free another " +
             megabytes(needed - free) + " and press Retry.");
    }
  });
}

var FETCH_REASONS = {
  NOT_FOUND: "the update server does not have it",
  DIGEST: "the downloaded bytes do not match the signed release (damaged or changed on the server)",
  DISK_FULL: "the disk is full",
  CANCELLED: "the download was stopped",
  NETWORK: "the update server could not be reached",
  FILE: "the file could not be written on this computer",
  ARGUMENT: "the release describes it wrongly",
  TOO_LARGE: "the update server sent more than the release names",
  TOO_SLOW: "the update server sent too slowly",
  TIMEOUT: "the download took too long"
};

function updateFile(index) {
  if (index >= update.stale.length) {
    update.current = null;
    log("Every file is staged");
    return commit();
  }
  var file = update.stale[index];
  var fresh = localPath(STAGED_FILES + file.path);
  var download = fresh + DOWNLOAD_SUFFIX;
  var fail = function (reason) { failWith(file.path, reason, [download, fresh]); };

  update.current = file;
  view.attempt = 1;
  setStatus("Downloading " + file.path + " (" + (index + 1) + " of " + update.stale.length + ")",
            update.bytesDone / update.bytesTotal);
  log("Download: " + file.path);
  send("FETCH_FILE", [stage.resolve(file.packed), download, file.packedSize, file.packedSha256],
       "download " + file.path, {
    FETCH_FAILED: function (values) {
      log("Download failed: " + file.path + " " + values[1]);
      // The partial download stays (a later start continues it); the rest goes.
      failWith(file.path, FETCH_REASONS[values[1]] || values[1], values[1] === "DIGEST" ? [download] : []);
    },
    FETCH_DONE: function () {
      update.bytesDone += file.packedSize;
      setProgress(update.bytesDone / update.bytesTotal);
      unpack();
    }
  });

  function unpack() {
    send("DECOMPRESS", [download, fresh], "unpack " + file.path, {
      DECOMPRESS_FAILTE: function () { fail("it could not be unpacked"); },
      DECOMPRESS_COMPLETE: function () { deleteFiles([download], verify); }
    });
  }

  function verify() {
    send("CALCULATE_SHA256", [fresh], "verify " + file.path, {
      CALCULATE_SHA256_FAILED: function () { fail("its unpacked copy could not be read"); },
      CALCULATE_SHA256: function (values) {
        if (values[0] !== file.sha256) return fail("it unpacked to bytes the signed release does not name");
        log("Staged: " + file.path);
        updateFile(index + 1);
      }
    });
  }
}

var COMMIT_REFUSALS = {
  ROLLBACK: "The update server offers a release older than the installed one, so it was not installed.",
  SIGNATURE: "The release is not signed by the game's publisher, so it was not installed.",
  MANIFEST: "The release's manifest cannot be used, so it was not installed.",
  SAME_VERSION: ENGINE_REASONS.SAME_VERSION,
  BUSY: ENGINE_REASONS.BUSY,
  STAGED: "A downloaded file changed on this computer before it was put in place. Press Retry to download it again.",
  FILE: "The game's files could not be replaced (is the game running?). Close the game and press Retry.",
  ARGUMENT: "The game folder cannot be used."
};

// The launcher puts every staged file in place at once, removes what the
// old release had and this one has not, and records the version.
function commit() {
  setStatus("Installing version " + update.manifest.version, 1);
  send("COMMIT_RELEASE", [update.folder], "install the release", {
    COMMIT_RELEASE_FAILED: function (values) {
      log("Commit failed: " + values[1]);
      showFailure(COMMIT_REFUSALS[values[1]] || "The release could not be installed (" + values[1] + ").");
    },
    COMMIT_RELEASE: function (values) {
      log("Release installed: version " + values[1]);
      runGame();
    }
  });
}

function runGame() {
  var run = update.manifest.run;
  setStatus("Starting the game", 1);
  send("RUN_FILE", [localPath(run), update.folder], "start " + run, {
    RUN_FILE_FAILTE: function (values) {
      log("Start failed: " + run + " error " + values[1]);
      showFailure("The game (" + run + ") could not be started: error " + values[1] + ".");
    },
    RUN_FILE: function (values) {
      log("Game started: " + run);
      // The launcher hides itself and ends when the game ends.
      send("WART_AND_CLOSE", [values[1]], "wait for the game", {});
    }
  });
}

// Deletes the files one by one (missing ones too), then calls done.
function deleteFiles(paths, done) {
  (function deleteNext(i) {
    if (i >= paths.length) return done();
    var next = function () { deleteNext(i + 1); };
    send("DELETE_FILE", [paths[i]], "delete " + paths[i], {
      DELETE_FILE_SUCC: next,
      DELETE_FILE_FAILTE: next
    });
  })(0);
}

// A file of the update failed: the temporaries go, then the failure shows.
function failWith(name, reason, temporaries) {
  log("Update failed: " + name + " (" + reason + ")");
  update.current = null;
  deleteFiles(temporaries, function () {
    showFailure(name + " could not be updated: " + reason + ".");
  });
}

// The release itself is refused: the downloaded copies go, nothing else changes.
function refuse(text, discard) {
  log("Update refused: " + text);
  deleteFiles(discard || [], function () { showFailure(text); });
}

function showFailure(text) {
  step = { name: "failed", on: {} };
  update.current = null;
  view.failed = true;
  view.status = "The update stopped";
  view.lines = wrap(text, 68);
  stage.invalidate();
}

// ---------------------------------------------------------------- manifest

function localPath(name) {
  return update.folder + "\\" + name.replace(/\//g, "\\");
}

// "1.5 MB", rounded up unless another rounding is given.
function megabytes(bytes, round) {
  return ((round || Math.ceil)(bytes / 100000) / 10).toFixed(1) + " MB";
}

function hexOf(text) {
  var hex = "";
  for (var i = 0; i < text.length; ++i) hex += (text.charCodeAt(i) & 0xFF | 0x100).toString(16).substring(1);
  return hex;
}

// JSON from READ_FILE's hexadecimal text; null when it is not.
function parseJsonHex(hex) {
  try {
    return JSON.parse(decodeURIComponent(hex.replace(/(..)/g, "%$1")));
  } catch (e) {
    return null;
  }
}

// True when the text cannot be one argument of a command: the launcher
// splits the arguments at commas. The launcher's rules for a release's
// paths (CHECK_MANIFEST) let commas through.
function commandCannotCarry(text) {
  return typeof text !== "string" || text.indexOf(",") >= 0;
}

// Why the movie cannot install a release the launcher found usable, or "".
function commaProblem(manifest) {
  for (var i = 0; i < manifest.files.length; ++i) {
    if (commandCannotCarry(manifest.files[i].path)) return "a path holding a comma (" + manifest.files[i].path + ")";
  }
  return "";
}

// Whole numbers from 0 that JSON holds exactly: a chunked file's size.
function isWholeNumber(value) {
  return typeof value === "number" && value >= 0 && value <= MAX_VERSION && Math.floor(value) === value;
}

// The versions the publisher gives: whole numbers from 1 that JSON holds exactly.
function isVersion(value) {
  return isWholeNumber(value) && value >= 1;
}

// ----------------------------------------------------------------- drawing

var BAR = { x: 36, y: 222, w: 408, h: 10 };
var CLOSE = { x: 424, y: 22, w: 26, h: 26 };
var RETRY_BUTTON = { x: 36, y: 244, w: 96, h: 26 };
var CLOSE_BUTTON = { x: 142, y: 244, w: 96, h: 26 };
var PAUSE_BUTTON = { x: 36, y: 246, w: 76, h: 22 };
var LIMIT_LABEL_X = 124;
var LIMIT_CHIP = { x: 160, y: 246, w: 60, h: 22, gap: 4 };

// The text in lines of at most `width` characters, broken at spaces.
function wrap(text, width) {
  var lines = [];
  var words = String(text).split(" ");
  var line = "";
  for (var i = 0; i < words.length; ++i) {
    if (line !== "" && line.length + 1 + words[i].length > width) {
      lines.push(line);
      line = words[i];
    } else {
      line = line === "" ? words[i] : line + " " + words[i];
    }
  }
  if (line !== "") lines.push(line);
  return lines;
}

function setStatus(text, fraction) {
  view.status = text;
  setProgress(fraction);
}

function setProgress(fraction) {
  view.fraction = fraction;
  stage.invalidate();
}

function button(g, id, box, label, color) {
  g.fillRoundRect(box.x, box.y, box.w, box.h, 6, color);
  g.drawText(label, box.x, box.y + 6, { size: 12, color: 0xFFFFFFFF, bold: true, align: "center", width: box.w });
  g.hitArea(id, box.x, box.y, box.w, box.h);
}

function render(g) {
  if (view.panel) {
    g.drawImage(view.panel, 0, 0);
  } else {
    g.fillRoundRect(12, 10, 450, 270, 18, 0xF0202A3E);
    g.drawText("Morvane", 36, 30, { size: 28, color: 0xFFE8C170, bold: true });
  }
  g.fillEllipse(CLOSE.x, CLOSE.y, CLOSE.w, CLOSE.h, 0x30FFFFFF);
  g.drawText("\u00D7", CLOSE.x, CLOSE.y + 4, { size: 14, color: 0xFFFFFFFF, bold: true, align: "center", width: CLOSE.w });
  g.hitArea("close", CLOSE.x, CLOSE.y, CLOSE.w, CLOSE.h);

  if (view.failed) {
    var top = BAR.y - 26 - 18 * view.lines.length;
    g.drawText(view.status, BAR.x, top - 22, { size: 14, color: 0xFFFF8A80, bold: true, width: BAR.w });
    for (var i = 0; i < view.lines.length; ++i) {
      g.drawText(view.lines[i], BAR.x, top + 18 * i, { size: 12, color: 0xFFDCE3EE, width: BAR.w });
    }
    button(g, "retry", RETRY_BUTTON, "Retry", 0xFF3D6FB6);
    button(g, "quit", CLOSE_BUTTON, "Close", 0xFF59606E);
    return;
  }
  g.drawText(view.status, BAR.x, BAR.y - 26, { size: 13, color: 0xFFDCE3EE, width: BAR.w });
  g.drawText(transferText(), BAR.x, BAR.y - 44, { size: 11, color: 0x99FFFFFF, align: "right", width: BAR.w });
  g.progressBar(BAR.x, BAR.y, BAR.w, BAR.h, view.fraction, 0xFFE8C170, 0x33FFFFFF);
  g.drawText(Math.floor(view.fraction * 100) + "%", BAR.x, BAR.y + 16,
             { size: 11, color: 0x99FFFFFF, align: "right", width: BAR.w });

  button(g, "pause", PAUSE_BUTTON, view.paused ? "Resume" : "Pause", 0xFF3D6FB6);
  g.drawText("Limit", LIMIT_LABEL_X, PAUSE_BUTTON.y + 5, { size: 11, color: 0x99FFFFFF });
  for (var j = 0; j < LIMITS.length; ++j) {
    var chip = { x: LIMIT_CHIP.x + j * (LIMIT_CHIP.w + LIMIT_CHIP.gap), y: LIMIT_CHIP.y, w: LIMIT_CHIP.w,
                 h: LIMIT_CHIP.h };
    button(g, "limit" + LIMITS[j], chip, LIMITS[j] ? LIMITS[j] + " MB/s" : "Off",
           LIMITS[j] === view.limit ? 0xFFB08A3C : 0xFF59606E);
  }
}

// "Paused", or the speed and the time left while a download runs.
function transferText() {
  if (view.paused) return "Paused";
  if (!update.current && !update.engineRunning) return "";
  // The launcher retries a lost or stalled connection by itself; say so.
  var retry = view.attempt > 1 ? "connection lost, attempt " + view.attempt : "";
  if (view.speed <= 0) return retry;
  var text = view.speed >= MEGABYTE / 10 ? (view.speed / MEGABYTE).toFixed(1) + " MB/s"
                                         : Math.ceil(view.speed / 1000) + " kB/s";
  if (view.secondsLeft >= 0) {
    var minutes = Math.floor(view.secondsLeft / 60);
    text += ", " + (minutes > 0 ? minutes + " min " : "") + (view.secondsLeft % 60) + " s left";
  }
  return retry ? text + " (" + retry + ")" : text;
}

function onClick(id) {
  if (id === "close" || id === "quit") fscommand("CLOSE_WINDOWS", "");
  else if (id === "retry" && view.failed) start();
  else if (id === "pause" && !view.failed) togglePause();
  else if (id.indexOf("limit") === 0 && !view.failed) chooseLimit(parseInt(id.substring(5), 10));
}

loadImage("panel.png", function (image) {
  view.panel = image;
  stage.invalidate();
});
start();
