// What the two login dialogs (the embedded viewer and the login dialog of
// launcher type 2) do alike with their browser: delivering the HTTP events
// while they run, exposing themselves to page script, preparing the control,
// resetting the zoom and filtering the browser's keys and context menu.
#pragma once

#include <windows.h>

#include "winlib/html_dialog.h"

namespace login {

// Before each message of a dialog: the HTTP manager's events, so that the
// launch reports' results are logged while a modal dialog runs. Their
// callbacks are bound to the application object, which outlives every
// dialog: nothing the manager delivers ever reaches a dialog.
void DeliverHttpEvents();

// window.external of every page in the dialog is the dialog itself.
void ExposeToScript(winlib::CDHtmlDialog& dialog);

// The dialog layered with a colour key (pixels of that colour are
// transparent), files dropped on the page not opened, no script error
// dialogs, and the browser told it lives in a dialog. A control that could
// not be made is logged.
void PrepareBrowser(winlib::CDHtmlDialog& dialog, COLORREF transparentColour);

// Every page at 100 %, whatever zoom the user's browser keeps.
void ResetZoom(IWebBrowser2* browser);

// S_OK (no menu) except over edit boxes and selections (S_FALSE: the browser's own).
HRESULT FilterContextMenu(DWORD menuId);

// S_OK (the browser does not act on the key) for reload, stop, new window,
// open, print, zoom and history keys; S_FALSE for every other key.
HRESULT FilterBrowserKey(const MSG& msg);

}  // namespace login
