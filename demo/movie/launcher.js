// Morvane launcher movie (ES5). It brings the game's files in line with the
// patch server's manifest and starts the game, all through the launcher's
// commands: the movie itself touches neither the disk nor the network.
//
// The update is a chain of steps. Each step sends one command and names the
// reply words it waits for (`send`); the launcher's COMPLETE_EVENT reply
// picks the next step. Replies are handled from a timer, never inside the
// fscommand call that caused them, so the chain never nests.
//
// A file is replaced only after its new copy is checked: download to
// "<file>.download", unpack compressed files to "<file>.unpacked", compare
// the MD5 with the manifest, delete the old file, rename the new one into
// place, and make sure the rename happened. After any failure the
// temporaries are deleted, the files already in place stay, and the game is
// not started.

var MANIFEST_FILE = "morvane-manifest.json";
var DOWNLOAD_SUFFIX = ".download";
var UNPACKED_SUFFIX = ".unpacked";
var NAME_PART = /^[A-Za-z0-9_.\-]+$/;

var view = {
  panel: null,
  status: "Starting",
  fraction: 0,
  failed: false
};

// What the update knows; reset by start().
var update = {
  folder: "",
  manifest: null,
  stale: [],       // manifest entries to download, in order
  bytesTotal: 0,   // download bytes of all stale files
  bytesDone: 0,    // download bytes of the files finished
  current: null    // the stale file being downloaded, for progress
};

// ---------------------------------------------------------------- commands

// The step waiting for a reply: {name, on: {WORD: function (values)}}.
var step = { name: "idle", on: {} };
var replies = [];

function log(text) {
  // The launcher splits arguments at commas; LOG takes exactly one.
  fscommand("LOG", String(text).replace(/,/g, ";"));
}

// Waits for one of the reply words, then sends the command.
function send(command, args, name, handlers) {
  for (var i = 0; i < args.length; ++i) {
    if (args[i] === "" || String(args[i]).indexOf(",") >= 0) {
      throw new Error(command + " argument " + i + " is empty or holds a comma");
    }
  }
  step = { name: name, on: handlers };
  fscommand(command, args.join(","));
}

// Called by the launcher: the reply word and its values joined by commas.
function COMPLETE_EVENT(text) {
  replies.push(String(text));
  setTimeout(handleReplies, 0);
}

function handleReplies() {
  while (replies.length > 0) {
    var text = replies.shift();
    var comma = text.indexOf(",");
    var word = comma < 0 ? text : text.substring(0, comma);
    var values = comma < 0 ? [] : text.substring(comma + 1).split(",");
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
      showFailure("Update failed: " + (update.current ? update.current.name : "launcher"));
    }
  }
}

// Called by the launcher during a download: "received,total".
function UPDATE_PROGRESS(text) {
  var file = update.current;
  if (!file || update.bytesTotal <= 0) return;
  var received = parseInt(String(text).split(",")[0], 10) || 0;
  if (received > file.downloadSize) received = file.downloadSize;
  setProgress((update.bytesDone + received) / update.bytesTotal);
}

// -------------------------------------------------------------- the update

function start() {
  update.manifest = null;
  update.stale = [];
  update.bytesTotal = 0;
  update.bytesDone = 0;
  update.current = null;
  view.failed = false;
  setStatus("Connecting", 0);
  log("Update started");
  send("GET_PARENT_FILE", [], "find the install folder", {
    GET_PARENT_FILE: function (values) {
      update.folder = values.join(",");
      if (update.folder === "" || values.length !== 1) {
        // Every later command would split such a path apart.
        log("The install folder's path is empty or holds a comma");
        return showFailure("Update failed: install folder");
      }
      downloadManifest();
    }
  });
}

function downloadManifest() {
  var path = localPath(MANIFEST_FILE);
  send("START_DOWNLOAD", [stage.resolve("manifest.json"), path], "download the manifest", {
    LOADER_COMPLETE: function () { readManifest(path); },
    LOADER_FAILTE: function () { failWith("manifest.json", "download failed", [path]); }
  });
}

function readManifest(path) {
  send("READ_FILE", [path], "read the manifest", {
    READ_FILE: function (values) {
      var manifest = parseManifest(values[0] || "");
      send("DELETE_FILE", [path], "delete the manifest", {
        DELETE_FILE_SUCC: next,
        DELETE_FILE_FAILTE: next
      });
      function next() {
        if (!manifest) return failWith("manifest.json", "not a valid manifest", []);
        update.manifest = manifest;
        log("Manifest: " + manifest.files.length + " files");
        setStatus("Checking files", 0);
        checkFile(0);
      }
    }
  });
}

// Each file: present? then its digest. Missing or different files go stale.
function checkFile(index) {
  var files = update.manifest.files;
  if (index >= files.length) return afterCheck();
  var file = files[index];
  var path = localPath(file.name);
  setStatus("Checking " + file.name, index / files.length);
  send("HAVE_THIS_FILE", [path], "look for " + file.name, {
    NO_HAVE_FILE: function () {
      update.stale.push(file);
      checkFile(index + 1);
    },
    HAVE_FILE: function () {
      send("CALCULATE_MD5", [path], "check " + file.name, {
        CALCULATE_MD5: function (values) {
          if (String(values[0]).toLowerCase() !== file.md5) update.stale.push(file);
          checkFile(index + 1);
        }
      });
    }
  });
}

function afterCheck() {
  if (update.stale.length === 0) {
    log("All files are up to date");
    return runGame();
  }
  for (var i = 0; i < update.stale.length; ++i) update.bytesTotal += update.stale[i].downloadSize;
  log("Files to update: " + update.stale.length + "; bytes: " + update.bytesTotal);
  updateFile(0);
}

function updateFile(index) {
  if (index >= update.stale.length) {
    update.current = null;
    log("Update complete");
    return runGame();
  }
  var file = update.stale[index];
  var target = localPath(file.name);
  var fresh = target + UNPACKED_SUFFIX;
  var download = file.compressed ? target + DOWNLOAD_SUFFIX : fresh;
  var temporaries = file.compressed ? [download, fresh] : [fresh];
  var fail = function (reason) { failWith(file.name, reason, temporaries); };

  update.current = file;
  setStatus("Downloading " + file.name + " (" + (index + 1) + " of " + update.stale.length + ")",
            update.bytesDone / update.bytesTotal);
  log("Download: " + file.name);
  send("START_DOWNLOAD", [stage.resolve(file.url), download], "download " + file.name, {
    LOADER_FAILTE: function () { fail("download failed"); },
    LOADER_COMPLETE: function () {
      update.bytesDone += file.downloadSize;
      setProgress(update.bytesDone / update.bytesTotal);
      if (file.compressed) unpack(); else verify();
    }
  });

  function unpack() {
    send("DECOMPRESS", [download, fresh], "unpack " + file.name, {
      DECOMPRESS_FAILTE: function () { fail("unpacking failed"); },
      DECOMPRESS_COMPLETE: function () {
        send("DELETE_FILE", [download], "delete the download of " + file.name, {
          DELETE_FILE_SUCC: verify,
          DELETE_FILE_FAILTE: verify
        });
      }
    });
  }

  function verify() {
    send("CALCULATE_MD5", [fresh], "verify " + file.name, {
      CALCULATE_MD5: function (values) {
        if (String(values[0]).toLowerCase() !== file.md5) return fail("wrong digest " + values[0]);
        // A missing old file is fine: the rename below is what counts.
        send("DELETE_FILE", [target], "delete the old " + file.name, {
          DELETE_FILE_SUCC: replace,
          DELETE_FILE_FAILTE: replace
        });
      }
    });
  }

  function replace() {
    send("FILE_REPLACE_NAME", [fresh, target], "put " + file.name + " in place", {
      FILE_REPLACE_NAME: function () {
        // The reply does not say whether the rename worked: the new copy
        // must be gone from its temporary name.
        send("HAVE_THIS_FILE", [fresh], "confirm " + file.name, {
          HAVE_FILE: function () { fail("could not replace the old file"); },
          NO_HAVE_FILE: function () {
            log("Updated: " + file.name);
            updateFile(index + 1);
          }
        });
      }
    });
  }
}

function runGame() {
  var run = update.manifest.run;
  var args = [localPath(run.file), update.folder].concat(run.args);
  setStatus("Starting the game", 1);
  send("RUN_FILE", args, "start " + run.file, {
    RUN_FILE_FAILTE: function (values) {
      log("Start failed: " + run.file + " error " + values[1]);
      showFailure("Start failed: " + run.file);
    },
    RUN_FILE: function (values) {
      log("Game started: " + run.file);
      // The launcher hides itself and ends when the game ends.
      send("WART_AND_CLOSE", [values[1]], "wait for the game", {});
    }
  });
}

// Deletes the temporaries one by one, then shows the failure.
function failWith(name, reason, temporaries) {
  log("Update failed: " + name + " (" + reason + ")");
  update.current = null;
  (function deleteNext(i) {
    if (i >= temporaries.length) return showFailure("Update failed: " + name);
    var next = function () { deleteNext(i + 1); };
    send("DELETE_FILE", [temporaries[i]], "delete " + temporaries[i], {
      DELETE_FILE_SUCC: next,
      DELETE_FILE_FAILTE: next
    });
  })(0);
}

function showFailure(text) {
  step = { name: "failed", on: {} };
  update.current = null;
  view.failed = true;
  view.status = text;
  stage.invalidate();
}

// ---------------------------------------------------------------- manifest

function localPath(name) {
  return update.folder + "\\" + name.replace(/\//g, "\\");
}

function isFileName(name) {
  if (typeof name !== "string" || name === "") return false;
  if (/\.(download|unpacked)$/i.test(name)) return false;
  var parts = name.split("/");
  for (var i = 0; i < parts.length; ++i) {
    if (!NAME_PART.test(parts[i]) || parts[i] === "." || parts[i] === "..") return false;
  }
  return true;
}

function isCommandValue(text) {
  return typeof text === "string" && text !== "" && text.indexOf(",") < 0;
}

// The manifest from READ_FILE's hexadecimal text, checked so that no name
// leaves the install folder and every value survives the launcher's
// comma-separated arguments; null when it is not usable.
function parseManifest(hex) {
  var manifest;
  try {
    manifest = JSON.parse(decodeURIComponent(hex.replace(/(..)/g, "%$1")));
  } catch (e) {
    log("Manifest unreadable: " + e.message);
    return null;
  }
  if (!manifest || !(manifest.files instanceof Array) || !manifest.run) return null;
  for (var i = 0; i < manifest.files.length; ++i) {
    var f = manifest.files[i];
    if (!f || !isFileName(f.name) || !isCommandValue(f.url) || typeof f.compressed !== "boolean" ||
        typeof f.md5 !== "string" || !/^[0-9a-fA-F]{32}$/.test(f.md5) ||
        typeof f.downloadSize !== "number" || f.downloadSize < 0) {
      log("Manifest entry " + i + " is not valid");
      return null;
    }
    f.md5 = f.md5.toLowerCase();
  }
  var run = manifest.run;
  if (!isFileName(run.file)) return null;
  if (!(run.args instanceof Array)) run.args = [];
  for (var j = 0; j < run.args.length; ++j) {
    if (!isCommandValue(run.args[j])) return null;
  }
  return manifest;
}

// ----------------------------------------------------------------- drawing

var BAR = { x: 36, y: 222, w: 408, h: 10 };
var CLOSE = { x: 424, y: 22, w: 26, h: 26 };
var RETRY_BUTTON = { x: 36, y: 244, w: 96, h: 26 };
var CLOSE_BUTTON = { x: 142, y: 244, w: 96, h: 26 };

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

  g.drawText(view.status, BAR.x, BAR.y - 26, {
    size: 13, color: view.failed ? 0xFFFF8A80 : 0xFFDCE3EE, width: BAR.w
  });
  if (view.failed) {
    button(g, "retry", RETRY_BUTTON, "Retry", 0xFF3D6FB6);
    button(g, "quit", CLOSE_BUTTON, "Close", 0xFF59606E);
    return;
  }
  g.progressBar(BAR.x, BAR.y, BAR.w, BAR.h, view.fraction, 0xFFE8C170, 0x33FFFFFF);
  g.drawText(Math.floor(view.fraction * 100) + "%", BAR.x, BAR.y + 16,
             { size: 11, color: 0x99FFFFFF, align: "right", width: BAR.w });
}

function onClick(id) {
  if (id === "close" || id === "quit") fscommand("CLOSE_WINDOWS", "");
  else if (id === "retry" && view.failed) start();
}

loadImage("panel.png", function (image) {
  view.panel = image;
  stage.invalidate();
});
start();
