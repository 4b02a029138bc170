; The installer of Scanwerk for Windows: for the user who runs it, without administrator, into
; %LOCALAPPDATA%\Programs\Scanwerk, with a Start menu entry, the folder menu entry "Testlesen"
; (a checked option on the last page; a silent install writes it too) and an uninstaller that
; also takes that entry away again. Built by packaging/windows/windows.cmake:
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
; The folder menu entry as the program writes it (HKEY_CURRENT_USER\Software\Classes): the verb
; on the menus of folders and of drives.
!define DIRECTORY_VERB_KEY "Software\Classes\Directory\shell\Testlesen"
!define DRIVE_VERB_KEY "Software\Classes\Drive\shell\Testlesen"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The last page offers the folder menu entry, checked.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Kontextmenüpunkt $\"Testlesen$\" für Verzeichnisse und Laufwerke eintragen"
!define MUI_FINISHPAGE_RUN_FUNCTION WriteMenuEntry
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "Scanwerk"
VIAddVersionKey /LANG=${LANG_GERMAN} "CompanyName" "Scanwerk"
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

; The folder menu entry "Testlesen" with the installed program's command, as the program itself
; writes it when it is chosen in its own folder dialog.
Function WriteMenuEntry
  WriteRegStr HKCU "${DIRECTORY_VERB_KEY}" "" "Testlesen"
  WriteRegStr HKCU "${DIRECTORY_VERB_KEY}\command" "" '"$INSTDIR\scanwerk.exe" "%1"'
  WriteRegStr HKCU "${DRIVE_VERB_KEY}" "" "Testlesen"
  WriteRegStr HKCU "${DRIVE_VERB_KEY}\command" "" '"$INSTDIR\scanwerk.exe" "%1"'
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
  ; A silent install shows no last page: it takes the entry as that page offers it.
  ${If} ${Silent}
    Call WriteMenuEntry
  ${EndIf}
SectionEnd

Section "Uninstall"
  ; The folder menu entry, wherever it stands, as long as its command starts a scanwerk.exe
  ; (the program's own rule, which leaves another program's verb of that name alone).
  ExecWait '"$INSTDIR\scanwerk.exe" --remove-menu-entry'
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
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
