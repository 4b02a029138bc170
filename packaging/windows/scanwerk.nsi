; The installer of Scanwerk for Windows: for the user who runs it, without administrator, into
; %LOCALAPPDATA%\Programs\Scanwerk, with a Start menu entry and an uninstaller that also takes the
; folder menu entry "Testlesen" away again. Built by packaging/windows/windows.cmake:
;   makensis -DEXE=<scanwerk.exe> -DICON=<scanwerk.ico> -DVERSION=<x.y.z> -DOUTFILE=<setup.exe>
; The program is x86-64 only; so is its installer (it runs where the program runs).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "LogicLib.nsh"

Name "Scanwerk"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Scanwerk"
BrandingText "Scanwerk V${VERSION}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Scanwerk"
; The folder menu entry the program writes (registration, HKEY_CURRENT_USER\Software\Classes).
!define FOLDER_VERB_KEY "Software\Classes\Folder\shell\Testlesen"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "Scanwerk"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileDescription" "Scanwerk installieren"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" "2026 The Scanwerk developers (Expat)"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Scanwerk"
  SetOutPath "$INSTDIR"
  File "/oname=scanwerk.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The link is written through the shell's COM objects, which a busy system may start late:
  ; tried again for up to 10 s.
  StrCpy $0 0
  ${Do}
    CreateShortcut "$SMPROGRAMS\Scanwerk.lnk" "$INSTDIR\scanwerk.exe" "" "$INSTDIR\scanwerk.exe" 0
    ${If} ${FileExists} "$SMPROGRAMS\Scanwerk.lnk"
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $0 >= 20
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Scanwerk"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Scanwerk"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\scanwerk.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\scanwerk.exe"
  ; The uninstaller runs from a copy of itself; the original may still be ending for a moment and
  ; hold its file. Asked again for up to 10 s.
  StrCpy $0 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $0 >= 100
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Scanwerk.lnk"
  ; The folder menu entry, with its command.
  DeleteRegKey HKCU "${FOLDER_VERB_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
