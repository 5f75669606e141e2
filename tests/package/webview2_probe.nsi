; Test probe: runs the installer's WebView2 runtime check and writes what it found, in brackets,
; to the file named on its command line ("[]" when the runtime counts as missing).
; makensis -DOUTFILE=<probe.exe> -DPACKAGING=<packaging/windows folder> webview2_probe.nsi
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"

!include FileFunc.nsh
!include "${PACKAGING}/webview2_runtime.nsh"

Section
  Call WebView2RuntimeVersion
  ${GetParameters} $0
  FileOpen $1 $0 w
  FileWrite $1 "[$R0]"
  FileClose $1
SectionEnd
