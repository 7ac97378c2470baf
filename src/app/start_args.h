// The hosting platforms' start arguments: the QQ Game Hall (launcher type 1)
// and the XunLei game box (type 10) start the launcher by its full path with
// the player's identity behind it. The readers keep the identity in
// AccessToken, open the hall's channel and queue the platform's launch
// report; a start of these types without its arguments is refused by ending
// the process with exit code -1. Neither the command line, nor the argument
// text, nor any value reaches the log.
//
// UI thread, during start-up: after the configuration, before the
// single-instance check and before the HTTP workers run.
#pragma once

class CLauncherApp;

// Acts only for launcher type 1.
void ReadQQSdkArgs(CLauncherApp& app);
// Acts only for launcher type 10.
void ReadXunLeiSdkArgs(CLauncherApp& app);
