; Whether the Microsoft Edge WebView2 Runtime is installed. Its installers record the runtime's
; version as the value "pv" under the EdgeUpdate client key: per machine in the 32-bit registry
; view, per user under HKCU. A missing, empty or 0.0.0.0 value means the runtime is absent.

!include LogicLib.nsh

!define WEBVIEW2_CLIENT_KEY "SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

; Leaves the installed runtime's version in $R0, or "" when there is none.
Function WebView2RuntimeVersion
  SetRegView 32
  ReadRegStr $R0 HKLM "${WEBVIEW2_CLIENT_KEY}" "pv"
  SetRegView default
  ${If} $R0 == ""
  ${OrIf} $R0 == "0.0.0.0"
    ReadRegStr $R0 HKCU "${WEBVIEW2_CLIENT_KEY}" "pv"
  ${EndIf}
  ${If} $R0 == "0.0.0.0"
    StrCpy $R0 ""
  ${EndIf}
FunctionEnd
