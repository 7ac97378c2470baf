// Reads the launcher's access token and says whether it is the one the
// login page handed over (the test's page uses the same text), without
// showing it, then closes the launcher as the real movie does.
var expected = "GETACCESSTOKEN,openid=LOGIN-TOKEN-7,pt=web";

function render(g) {
  g.fillRect(0, 0, stage.width, stage.height, 0xFF2050A0);
}

function COMPLETE_EVENT(text) {
  fscommand("LOG", text === expected ? "the token matches" : "another token");
  fscommand("CLOSE_WINDOWS", "");
}

stage.invalidate();
fscommand("GETACCESSTOKEN", "");
