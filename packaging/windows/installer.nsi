; Per-user installer of Zelk Counter for 64-bit Windows; no administrator rights needed.
; scripts/package.sh builds it and defines:
;   VERSION       the program's version, three numbers
;   STAGE         the folder holding the files to install
;   OUTFILE       the installer to write
;   WITH_DESKTOP  defined when the stage holds zelk-desktop.exe and WebView2Loader.dll; without it
;                 the installer carries the label agent (zelk.exe) alone and says so
; Silent use: ZelkCounterSetup-<version>.exe /S [/NOAUTOSTART]  (/NOAUTOSTART: no start at sign-in)
;             "%LOCALAPPDATA%\Programs\Zelk Counter\uninstall.exe" /S

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!ifdef WITH_DESKTOP
  !include "${__FILEDIR__}/webview2_runtime.nsh"
!endif
; The installer's file name is fixed (ZelkCounterSetup-<version>.exe); NSIS warns about every name
; that holds "setup", which Windows treats as an installer's.
!pragma warning disable 9000

!define PRODUCT "Zelk Counter"
!define PUBLISHER "Zelk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZelkCounter"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; Where Windows (Task Manager, Settings) records that the user turned a Run entry off.
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!ifdef WITH_DESKTOP
  !define LAUNCH_PROGRAM "zelk-desktop.exe"
  !define LAUNCH_ARGUMENTS ""
  !define RUN_COMMAND '"$INSTDIR\zelk-desktop.exe"'
!else
  !define LAUNCH_PROGRAM "zelk.exe"
  !define LAUNCH_ARGUMENTS "agent"
  !define RUN_COMMAND '"$INSTDIR\zelk.exe" agent'
  !define AGENT_ONLY_TEXT "This installer carries the label agent (zelk.exe) only: the Zelk Counter window program is not part of this build. The Start-menu shortcut and start at sign-in run the label agent, which prints labels for the point-of-sale page in your browser."
!endif

; The licence texts in $INSTDIR\licenses, named one by one: the folder may be the user's own (an
; install into C:\Tools finds C:\Tools\licenses), so install, upgrade and uninstall touch these
; files and nothing else in it, and remove the folder only when it is left empty.
!macro FOR_EACH_LICENCE ACTION
  !insertmacro ${ACTION} "mingw-w64-runtime.txt"
  !insertmacro ${ACTION} "gcc-runtime.txt"
  !insertmacro ${ACTION} "dejavu-fonts.txt"
!macroend
; The WebView2 loader's licence, carried with the window program only.
!define WEBVIEW2_LICENCE "WebView2Loader.txt"
!macro INSTALL_LICENCE NAME
  File "${STAGE}/licenses/${NAME}"
!macroend
!macro DELETE_LICENCE NAME
  Delete "$INSTDIR\licenses\${NAME}"
!macroend

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show

!define MUI_ICON "${STAGE}/zelk.ico"
!define MUI_UNICON "${STAGE}/zelk.ico"
!define MUI_COMPONENTSPAGE_NODESC
!ifdef WITH_DESKTOP
  !define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION} for you alone; it needs no administrator rights.$\r$\n$\r$\n${PRODUCT} opens the shop's point-of-sale page in its own window and prints receipts and labels.$\r$\n$\r$\n$_CLICK"
!else
  !define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION} for you alone; it needs no administrator rights.$\r$\n$\r$\n${AGENT_ONLY_TEXT}$\r$\n$\r$\n$_CLICK"
!endif
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!ifdef WITH_DESKTOP
  !define MUI_FINISHPAGE_RUN "$INSTDIR\zelk-desktop.exe"
  !define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"
!endif
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

; Sets $R1 to the first program file that is in use (a running program cannot be opened for
; writing), or to "" when none is.
!macro PROGRAM_IN_USE_FUNCTION un
Function ${un}ProgramInUse
  StrCpy $R1 ""
  ${ForEach} $R2 1 2 + 1
    ${If} $R2 == 1
      StrCpy $R3 "zelk-desktop.exe"
    ${Else}
      StrCpy $R3 "zelk.exe"
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\$R3"
    ${AndIf} $R1 == ""
      ClearErrors
      FileOpen $R4 "$INSTDIR\$R3" a
      ${If} ${Errors}
        StrCpy $R1 $R3
      ${Else}
        FileClose $R4
      ${EndIf}
    ${EndIf}
  ${Next}
FunctionEnd

; Files of a running program cannot be replaced or removed: ask the user to close it, or stop.
Function ${un}CloseProgramFirst
  retry:
  Call ${un}ProgramInUse
  StrCmp $R1 "" done
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running ($INSTDIR\$R1).$\r$\n$\r$\nClose its window, and stop any label agent started from this folder, then click Retry." /SD IDCANCEL IDRETRY retry
  Abort "${PRODUCT} is running ($INSTDIR\$R1); nothing was changed."
  done:
FunctionEnd
!macroend
!insertmacro PROGRAM_IN_USE_FUNCTION ""
!insertmacro PROGRAM_IN_USE_FUNCTION "un."

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call CloseProgramFirst
  SetOutPath "$INSTDIR"
  File "${STAGE}/zelk.exe"
  File "${STAGE}/zelk.ico"
  File "${STAGE}/browser-policy.reg"
  File "${STAGE}/browser-policy-undo.reg"
!ifdef WITH_DESKTOP
  File "${STAGE}/zelk-desktop.exe"
  File "${STAGE}/WebView2Loader.dll"
!else
  DetailPrint "${AGENT_ONLY_TEXT}"
  ; What is installed is what this installer carries, also over an earlier full installation.
  Delete "$INSTDIR\zelk-desktop.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
!endif
  SetOutPath "$INSTDIR\licenses"
  !insertmacro FOR_EACH_LICENCE INSTALL_LICENCE
!ifdef WITH_DESKTOP
  File "${STAGE}/licenses/${WEBVIEW2_LICENCE}"
!else
  Delete "$INSTDIR\licenses\${WEBVIEW2_LICENCE}"
!endif
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${LAUNCH_PROGRAM}" "${LAUNCH_ARGUMENTS}" "$INSTDIR\zelk.ico" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zelk.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Choosing it here overrides an earlier "off" given in Task Manager or Settings.
Section "Start at sign-in" SecStartAtSignIn
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '${RUN_COMMAND}'
  DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "${PRODUCT}"
SectionEnd

; Installing again with start at sign-in off turns off what an earlier installation turned on.
Section "-start at sign-in off"
  ${IfNot} ${SectionIsSelected} ${SecStartAtSignIn}
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
SectionEnd

!ifdef WITH_DESKTOP
; The window needs the WebView2 runtime, which this installer neither carries nor downloads: when it
; is missing, say so and offer Microsoft's download page.
Section "-WebView2 runtime check"
  Call WebView2RuntimeVersion
  ${If} $R0 == ""
    DetailPrint "The Microsoft Edge WebView2 Runtime is not installed; get it from ${WEBVIEW2_DOWNLOAD_PAGE}"
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, and it is not installed on this computer. ${PRODUCT} cannot open its window until it is.$\r$\n$\r$\nGet it from Microsoft's download page:$\r$\n${WEBVIEW2_DOWNLOAD_PAGE}$\r$\nChoose the Evergreen Bootstrapper, run it, then start ${PRODUCT} from the Start menu.$\r$\n$\r$\nOpen the download page now?" /SD IDNO IDNO no_page
    ExecShell "open" "${WEBVIEW2_DOWNLOAD_PAGE}"
    no_page:
  ${Else}
    DetailPrint "Microsoft Edge WebView2 Runtime $R0 is installed."
  ${EndIf}
SectionEnd
!endif

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOAUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecStartAtSignIn}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Removes the program, its shortcut, its start at sign-in and its uninstall entry. The user's data
; lives elsewhere (%LOCALAPPDATA%\Zelk: the label printer setting and the web view's data, which
; holds the point-of-sale login) and stays.
Section "Uninstall"
  Call un.CloseProgramFirst
  Delete "$INSTDIR\zelk-desktop.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\zelk.exe"
  Delete "$INSTDIR\zelk.ico"
  !insertmacro FOR_EACH_LICENCE DELETE_LICENCE
  Delete "$INSTDIR\licenses\${WEBVIEW2_LICENCE}"
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\browser-policy.reg"
  Delete "$INSTDIR\browser-policy-undo.reg"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
