; Trelvane's installer for Windows: installs for the current user only, without administrator
; rights, into %LOCALAPPDATA%\Programs\Trelvane, with an entry in the Start menu and an uninstaller
; listed among the user's installed programs. /S installs and uninstalls without a window.
; Uninstalling removes what was installed and leaves the user's presets (%APPDATA%\Quenzaby).
; Neither replaces nor removes anything while Trelvane runs from the folder.
;
; Built by packaging/windows/installer, which defines VERSION, BUNDLE (the folder to install),
; ICON, WIZARD_BITMAP (the welcome and finish pages' picture), OUTFILE, INSTALLED_FILES (an include
; that removes exactly the bundle's files and folders), INSTALLED_PROGRAMS (an include that checks
; the bundle's programs and libraries, see IN_USE_GOTO) and INSTALLED_SIZE_KB.

Unicode true
; A 64-bit installer: it runs wherever the 64-bit program does.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Trelvane"

!define SETUP_TITLE "Trelvane ${VERSION} Setup"
!define UNINSTALL_TITLE "Trelvane ${VERSION} Uninstall"
!define RUNNING_TEXT "Trelvane is running. Close it and click Retry."
; How long a silent installer or uninstaller waits for Trelvane to be closed.
!define RUNNING_WAIT_SECONDS 30

Name "Trelvane"
Caption "${SETUP_TITLE}"
UninstallCaption "${UNINSTALL_TITLE}"
BrandingText "Trelvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Trelvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
; A file that cannot be written stops the installation rather than being skipped.
AllowSkipFiles off

; The installer's and, as it is made from it, the uninstaller's.
VIProductVersion "${VERSION}.0.0"
VIFileVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "Trelvane"
VIAddVersionKey /LANG=1033 "CompanyName" "Quenzaby"
VIAddVersionKey /LANG=1033 "FileDescription" "${SETUP_TITLE}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 Quenzaby"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\trelvane.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Trelvane"
; Each page sets the window's title anew: the Modern UI gives every page the caption " ", which
; the title would otherwise end with.
!define MUI_PAGE_CUSTOMFUNCTION_SHOW show_title
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_SHOW show_title
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE wait_until_closed
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_CUSTOMFUNCTION_SHOW show_title
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_SHOW show_title
!insertmacro MUI_PAGE_FINISH
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.show_title
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.show_title
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function show_title
    SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:${SETUP_TITLE}"
FunctionEnd

Function un.show_title
    SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:${UNINSTALL_TITLE}"
FunctionEnd

; Jumps to the label when the file, relative to $INSTDIR, exists and cannot be opened for
; writing: Windows refuses that for a running program and for a library a running program has
; loaded. Opening it to append changes nothing in it. Uses $1.
!macro IN_USE_GOTO file label
    IfFileExists "$INSTDIR\${file}" 0 +5
    ClearErrors
    FileOpen $1 "$INSTDIR\${file}" a
    IfErrors ${label}
    FileClose $1
!macroend

; Replacing or removing files while Trelvane runs from the folder would stop half-way at the first
; file in use, so nothing starts before none is: the installer asks to close Trelvane (Retry,
; Cancel), and without a window (/S) it waits up to RUNNING_WAIT_SECONDS for Trelvane to close,
; then gives up with exit status 2 and nothing changed. Cancel ends it with exit status 1.
!macro WAIT_UNTIL_CLOSED un
Function ${un}wait_until_closed
    Push $1
    Push $2
    StrCpy $2 0
check:
    !include "${INSTALLED_PROGRAMS}"
    Pop $2
    Pop $1
    Return
in_use:
    IfSilent wait
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${RUNNING_TEXT}" IDRETRY check
    SetErrorLevel 1
    Quit
wait:
    IntCmp $2 ${RUNNING_WAIT_SECONDS} give_up 0 give_up
    Sleep 1000
    IntOp $2 $2 + 1
    Goto check
give_up:
    SetErrorLevel 2
    Quit
FunctionEnd
!macroend
!insertmacro WAIT_UNTIL_CLOSED ""
!insertmacro WAIT_UNTIL_CLOSED "un."

Function .onInit
    SetShellVarContext current
FunctionEnd

Function un.onInit
    SetShellVarContext current
    Call un.wait_until_closed
FunctionEnd

Section "Trelvane"
    ; Again when the directory page was left long ago, and for /S, which shows no page.
    Call wait_until_closed
    SetOutPath "$INSTDIR"
    File /r "${BUNDLE}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Trelvane.lnk" "$INSTDIR\trelvane.exe" "" "$INSTDIR\trelvane.exe" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Trelvane"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Quenzaby"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\trelvane.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${INSTALLED_SIZE_KB}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Call un.wait_until_closed
    Delete "$SMPROGRAMS\Trelvane.lnk"
    ; Only the files the installer put there: whatever else the folder holds stays, and so does
    ; the folder then.
    !include "${INSTALLED_FILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
