// The movie that LOAD_SWF brings: it reports itself and stays.
function render(g) {
  g.fillRect(0, 0, stage.width, stage.height, 0xFF20A050);
}

stage.invalidate();
fscommand("LOG", "second movie playing");
