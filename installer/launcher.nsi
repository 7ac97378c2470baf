; The launcher's installer (NSIS 3, Unicode). Per user, without administrator
; rights: into the user's local application data, a Start-menu shortcut, the
; log folder the launcher needs, and an uninstaller with its entry among the
; user's installed programs. Silent with /S. English and Simplified Chinese.
;
; Compiled by scripts/release.sh (makensis -INPUTCHARSET UTF8) with:
;   ARCH     i686 or x86_64: the launcher's, and the installer's own
;   VERSION  a.b.c.d, from the project's VERSION file
;   STAGE    the folder holding the launcher.exe to install
;   OUTFILE  the installer to write
;   PRODUCT  the product name: the installer's, the install folder's, the
;            shortcut's, the uninstall entry's (its key: the name and "Launcher")
;   PUBLISHER the uninstall entry's publisher
;   ICON     the installer's and the uninstaller's icon, a .ico file
;   CONFIG   (optional) a config.txt installed only where none exists yet
;   SIGN     (optional) a program that signs the file named by its argument

!include MUI2.nsh
!include LogicLib.nsh

!ifndef ARCH | VERSION | STAGE | OUTFILE | PRODUCT | PUBLISHER | ICON
  !error "ARCH, VERSION, STAGE, OUTFILE, PRODUCT, PUBLISHER and ICON must be defined"
!endif
!if "${ARCH}" != "i686"
!if "${ARCH}" != "x86_64"
  !error "ARCH must be i686 or x86_64"
!endif
!endif

; The installer runs as the launcher does: a 64-bit build needs 64-bit Windows.
!if "${ARCH}" == "x86_64"
  Target amd64-unicode
!else
  Target x86-unicode
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}Launcher"
; The launcher writes its log only into this folder and never creates it.
!define LOG_FOLDER "$DOCUMENTS\vasklog"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\${PRODUCT}"
; An upgrade goes where the first install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ManifestDPIAware true

!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\launcher.exe"
!define MUI_LANGDLL_REGISTRY_ROOT HKCU
!define MUI_LANGDLL_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "InstallerLanguage"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_RESERVEFILE_LANGDLL

LangString ShortcutText ${LANG_ENGLISH} "Start the ${PRODUCT} launcher"
LangString ShortcutText ${LANG_SIMPCHINESE} "启动 ${PRODUCT} 登录器"
LangString LauncherRunning ${LANG_ENGLISH} "The ${PRODUCT} launcher is running. Close it, then choose Retry."
LangString LauncherRunning ${LANG_SIMPCHINESE} "${PRODUCT} 登录器正在运行。请关闭它，然后选择“重试”。"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"

; A running launcher cannot be replaced or removed: Windows refuses to open
; its program for writing. Without this check the file copy would fail half
; way (silently skipped under /S) and an old launcher would stay behind a
; reported success. Ends with exit code 2 when the user cancels, or at once
; when silent.
!macro WAIT_FOR_CLOSED_LAUNCHER
  ${If} ${FileExists} "$INSTDIR\launcher.exe"
    ${Do}
      ClearErrors
      FileOpen $0 "$INSTDIR\launcher.exe" a
      ${IfNot} ${Errors}
        FileClose $0
        ${Break}
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(LauncherRunning)" /SD IDCANCEL IDRETRY try_again
      SetErrorLevel 2
      Quit
      try_again:
    ${Loop}
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext current
  ; The language is asked only when the installer shows its pages.
  !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

Function un.onInit
  SetShellVarContext current
  !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

Section
  !insertmacro WAIT_FOR_CLOSED_LAUNCHER
  SetOutPath "$INSTDIR"
  File "${STAGE}/launcher.exe"
!ifdef CONFIG
  ; The publisher's configuration only on a first install: on an upgrade the
  ; one in place, the player's or an earlier release's, stays.
  SetOverwrite off
  File "/oname=config.txt" "${CONFIG}"
  SetOverwrite on
!endif

  ; Remembered, so that the uninstaller removes the folder only when this
  ; installer made it (and only while it is empty: logs and crash reports stay).
  ${IfNot} ${FileExists} "${LOG_FOLDER}\*.*"
    CreateDirectory "${LOG_FOLDER}"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "CreatedLogFolder" 1
  ${EndIf}

  CreateShortcut "${SHORTCUT}" "$INSTDIR\launcher.exe" "" "$INSTDIR\launcher.exe" 0 SW_SHOWNORMAL "" "$(ShortcutText)"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\launcher.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put in place and nothing else: the game files
; the launcher downloaded beside itself, its log and crash reports stay, and
; so do the folders that still hold them.
Section "Uninstall"
  !insertmacro WAIT_FOR_CLOSED_LAUNCHER
  Delete "$INSTDIR\launcher.exe"
!ifdef CONFIG
  Delete "$INSTDIR\config.txt"
!endif
  Delete "${SHORTCUT}"
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "CreatedLogFolder"
  ${If} $0 = 1
    RMDir "${LOG_FOLDER}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
