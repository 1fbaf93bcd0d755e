; Trelvane's installer for Windows: installs for the current user only, without administrator
; rights, into %LOCALAPPDATA%\Programs\Trelvane, with an entry in the Start menu and an uninstaller
; listed among the user's installed programs. /S installs and uninstalls without a window.
; Uninstalling removes what was installed and leaves the user's presets (%APPDATA%\Quenzaby).
;
; Built by packaging/windows/installer, which defines VERSION, BUNDLE (the folder to install),
; ICON, OUTFILE, INSTALLED_FILES (an include that removes exactly the bundle's files and folders)
; and INSTALLED_SIZE_KB.

Unicode true
; A 64-bit installer: it runs wherever the 64-bit program does.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Trelvane"

Name "Trelvane"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Trelvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "Trelvane"
VIAddVersionKey /LANG=1033 "CompanyName" "Quenzaby"
VIAddVersionKey /LANG=1033 "FileDescription" "Trelvane ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 Quenzaby"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\trelvane.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Trelvane"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    SetShellVarContext current
FunctionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

Section "Trelvane"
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
    Delete "$SMPROGRAMS\Trelvane.lnk"
    ; Only the files the installer put there: whatever else the folder holds stays, and so does
    ; the folder then.
    !include "${INSTALLED_FILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
