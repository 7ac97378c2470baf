// Paints the whole stage opaque (so every pixel of the window takes the
// mouse), asks the launcher for its process id and reports the reply, then
// hands over to the second movie.
function render(g) {
  g.fillRect(0, 0, stage.width, stage.height, 0xFF2050A0);
}

function COMPLETE_EVENT(text) {
  // The log command takes one argument: no commas.
  fscommand("LOG", "first movie got " + text.replace(/,/g, ";"));
  fscommand("LOAD_SWF", stage.resolve("second.js"));
}

stage.invalidate();
fscommand("GET_CURRENT_PROCESS_ID", "");
