; The installer of Vyre Ridirad Aduvode for 64-bit Windows: a per-user install (no administrator
; rights) under %LOCALAPPDATA%\Programs, a Start menu entry, and an uninstaller in the user's Apps
; list. Neither the installer nor the uninstaller writes to the player's data folders
; (%APPDATA%\com.vyre.ridiradaduvode and %LOCALAPPDATA%\com.vyre.ridiradaduvode).
;
; Command line:
;   (nothing)  the wizard: welcome, folder (first install only), progress, finish with "Start"
;   /S         silent: no window, no question, the program is not started
;   /P         passive, as the program's self-update starts it: only the progress shows, no
;              question is asked, and the program is started again once it is in place
;   /D=FOLDER  the install folder of a first install (last on the line, without quotes)
; An earlier install is always updated in its own folder. A running copy of the program holds its
; executable: the installer waits for it to end (an updating program ends right after starting
; the installer, its assistant processes a second later), then asks (wizard) or gives up with exit
; code 2 (silent, passive).
;
; scripts/build-installer.sh builds it: makensis -DVERSION=0.1.2 -DVERSION4=0.1.2.0
;   -DSTAGE=<folder with the files, install_files.nsh and uninstall_files.nsh> -DOUTFILE=<setup.exe>

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION | VERSION4 | STAGE | OUTFILE
  !error "scripts/build-installer.sh defines VERSION, VERSION4, STAGE and OUTFILE"
!endif

!define PRODUCT "Vyre Ridirad Aduvode"
!define EXE "vyre-ridirad-aduvode.exe"
!define UNINSTALLER "uninstall.exe"
; The Apps list entry of this user; its InstallLocation is where an update goes.
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.vyre.ridiradaduvode"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

; No copyright line is claimed here: the maker's name is not the build's to choose.
!pragma warning disable 9100
VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "OriginalFilename" "VyreRidiradAduvode-${VERSION}-setup.exe"

Var Passive  ; 1 with /P
Var Update   ; 1 when an earlier install is updated in place
Var Welcome  ; the welcome page's text, for a first install or an update

!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_WELCOMEPAGE_TEXT "$Welcome"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Waits until the program's executable in $INSTDIR can be replaced: a running copy holds it open.
; Wizard: after two seconds the player is asked to close it (Retry, Cancel). Silent and passive:
; after thirty seconds the install is given up (exit code 2), with a message in passive mode.
!macro WAIT_FOR_PROGRAM_TO_END un
Function ${un}WaitForProgramToEnd
  Push $0
  Push $1
  Push $2
  StrCpy $2 8
  ${If} ${Silent}
  ${OrIf} $Passive == 1
    StrCpy $2 120
  ${EndIf}
  StrCpy $0 0
  ${DoWhile} ${FileExists} "$INSTDIR\${EXE}"
    ClearErrors
    FileOpen $1 "$INSTDIR\${EXE}" a
    ${IfNot} ${Errors}
      FileClose $1
      ${Break}
    ${EndIf}
    ${If} $0 == 0
      DetailPrint "Waiting for ${PRODUCT} to close…"
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $0 >= $2
      ${If} ${Silent}
        SetErrorLevel 2
        Quit
      ${ElseIf} $Passive == 1
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is still running, so it could not be replaced. Close it (and any AI assistant that uses it), then install the update again."
        SetErrorLevel 2
        Quit
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running. Close it (and any AI assistant that uses it), then choose Retry." IDRETRY +3
      SetErrorLevel 2
      Quit
      StrCpy $0 0
    ${EndIf}
    Sleep 250
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAM_TO_END ""
!insertmacro WAIT_FOR_PROGRAM_TO_END "un."

Function .onInit
  StrCpy $Passive 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  StrCpy $Update 0
  ReadRegStr $0 HKCU "${UNINST_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${EXE}"
    StrCpy $Update 1
    StrCpy $INSTDIR $0
  ${EndIf}
  ${If} $Update == 1
    StrCpy $Welcome "Setup will update ${PRODUCT} in $INSTDIR to version ${VERSION}. Your settings, profiles and drive history are kept.$\r$\n$\r$\nClose ${PRODUCT} before you go on. Click Next to update."
  ${Else}
    StrCpy $Welcome "Setup will install ${PRODUCT} ${VERSION} for you alone; no administrator rights are needed.$\r$\n$\r$\nClick Next to continue."
  ${EndIf}
FunctionEnd

Function SkipFolderPage
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  Call WaitForProgramToEnd
  !include "${STAGE}\install_files.nsh"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "${PRODUCT}"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

; Passive: the program started again, as the self-update promises.
Function .onInstSuccess
  ${If} $Passive == 1
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.WaitForProgramToEnd
  ; Only the files this package put here: the folder may hold the player's own files.
  !include "${STAGE}\uninstall_files.nsh"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd
