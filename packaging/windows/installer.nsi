; The Windows installer of KESTRILL, built by scripts/build-windows with
; Debian's makensis:
;   makensis -DVERSION=1.2.3 -DBUNDLE=...\KESTRILL.vst3 -DCLAP=...\KESTRILL.clap
;            -DGPL=...\LICENSE -DOFL=...\PlayfairDisplay-OFL.txt
;            -DPRESETS=...\presets.nsh -DOUTFILE=...-setup.exe installer.nsi
; A 64-bit installer and uninstaller. KESTRILL.vst3 goes where Windows hosts
; look for VST3s (Common Files\VST3), KESTRILL.clap where they look for CLAPs
; (Common Files\CLAP); the licences and the uninstaller go in the product's
; own folder (Program Files\Ostrelle\KESTRILL), so nothing loose lands in the
; shared plug-in folders. The factory presets go where
; hosts list VST3 presets for every user (C:\ProgramData\VST3 Presets\
; Ostrelle\KESTRILL). PRESETS names them: scripts/build-windows writes it with
; the macros InstallPresets (a File line per preset) and RemovePresets (a
; Delete line per preset), so the uninstaller removes these files and no
; preset a user saved beside them. The uninstaller is listed in
; "Apps & features". Both run silently with /S. While a program has a
; module loaded, the uninstaller stops and says so (see below).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include FileFunc.nsh
!include LogicLib.nsh

!define PRODUCT "KESTRILL"
!define PUBLISHER "Ostrelle"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KESTRILL"
!define VST3_DIR "$COMMONFILES64\VST3"
!define MODULE_BINARY "${VST3_DIR}\KESTRILL.vst3\Contents\x86_64-win\KESTRILL.vst3"
!define CLAP_DIR "$COMMONFILES64\CLAP"
!define CLAP_MODULE "${CLAP_DIR}\KESTRILL.clap"
; With SetShellVarContext all, $APPDATA is the application data of all users.
!define PRESETS_ROOT "$APPDATA\VST3 Presets"
!define PRESETS_DIR "${PRESETS_ROOT}\${PUBLISHER}\${PRODUCT}"
!define IN_USE_MESSAGE "KESTRILL cannot be removed while a program has it loaded, most likely your audio software or its plug-in scanner.$\n$\nClose that program and choose Retry.$\n$\nCancel leaves KESTRILL installed and listed in Apps & features, to be uninstalled later (after a restart of Windows at the latest)."

!include "${PRESETS}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PUBLISHER}\${PRODUCT}"
BrandingText "${PUBLISHER} ${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

; The version resource of the installer, and of the uninstaller it writes.
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "GPL-3.0-or-later"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "KESTRILL"
    SetShellVarContext all
    SetRegView 64

    ; The shared VST3 folder is removed on uninstall only if this made it.
    ${IfNot} ${FileExists} "${VST3_DIR}\*.*"
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "CreatedVST3Folder" 1
    ${EndIf}
    SetOutPath "${VST3_DIR}"
    File /r "${BUNDLE}"

    ; The shared CLAP folder likewise.
    ${IfNot} ${FileExists} "${CLAP_DIR}\*.*"
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "CreatedCLAPFolder" 1
    ${EndIf}
    SetOutPath "${CLAP_DIR}"
    File "${CLAP}"

    ; The shared VST3 preset folder likewise.
    ${IfNot} ${FileExists} "${PRESETS_ROOT}\*.*"
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "CreatedPresetsFolder" 1
    ${EndIf}
    SetOutPath "${PRESETS_DIR}"
    !insertmacro InstallPresets

    SetOutPath "$INSTDIR"
    File "/oname=LICENSE.txt" "${GPL}"
    File "${OFL}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ; "Apps & features" shows EstimatedSize, in KiB: the modules and this folder.
    ${GetSize} "${VST3_DIR}\KESTRILL.vst3" "/S=0K" $0 $1 $2
    ${GetSize} "$INSTDIR" "/S=0K" $3 $1 $2
    IntOp $0 $0 + $3
    ${GetSize} "${CLAP_DIR}" "/M=KESTRILL.clap /S=0K /G=0" $3 $1 $2
    IntOp $0 $0 + $3
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    SetRegView 64

    ; A host that has KESTRILL loaded keeps its binary open, and Windows does
    ; not delete a file in use. Removing the binary first finds that out before
    ; anything else is touched. Until the whole bundle is gone, the other files,
    ; the uninstaller and the "Apps & features" entry stay: the uninstall can be
    ; finished later, instead of leaving a module behind that hosts go on
    ; loading with nothing listed to remove it. Silent (/S), the answer is
    ; Cancel: the uninstaller ends with status 2 (aborted by the script).
    removeBundle:
    ${If} ${FileExists} "${MODULE_BINARY}"
        ClearErrors
        Delete "${MODULE_BINARY}"
        ${If} ${Errors}
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${IN_USE_MESSAGE}" /SD IDCANCEL IDRETRY removeBundle
            Abort "KESTRILL.vst3 is in use by another program: nothing was removed."
        ${EndIf}
    ${EndIf}
    RMDir /r "${VST3_DIR}\KESTRILL.vst3"
    ${If} ${FileExists} "${VST3_DIR}\KESTRILL.vst3\*.*"
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${IN_USE_MESSAGE}" /SD IDCANCEL IDRETRY removeBundle
        Abort "Parts of KESTRILL.vst3 are in use by another program: KESTRILL stays listed to be uninstalled later."
    ${EndIf}

    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "CreatedVST3Folder"
    ${If} $0 == 1
        RMDir "${VST3_DIR}" ; only when empty: other plug-ins stay
    ${EndIf}

    ; The CLAP next, the same way. A host holding only the CLAP finds the
    ; VST3 gone already; the rest stays listed, and the uninstaller run again
    ; later finishes the work.
    removeClap:
    ${If} ${FileExists} "${CLAP_MODULE}"
        ClearErrors
        Delete "${CLAP_MODULE}"
        ${If} ${Errors}
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${IN_USE_MESSAGE}" /SD IDCANCEL IDRETRY removeClap
            Abort "KESTRILL.clap is in use by another program: KESTRILL stays listed to be uninstalled later."
        ${EndIf}
    ${EndIf}
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "CreatedCLAPFolder"
    ${If} $0 == 1
        RMDir "${CLAP_DIR}" ; only when empty: other plug-ins stay
    ${EndIf}

    !insertmacro RemovePresets
    RMDir "${PRESETS_DIR}" ; only when empty: a user's own presets stay
    RMDir "${PRESETS_ROOT}\${PUBLISHER}"
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "CreatedPresetsFolder"
    ${If} $0 == 1
        RMDir "${PRESETS_ROOT}"
    ${EndIf}

    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\PlayfairDisplay-OFL.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    RMDir "$INSTDIR\.." ; the publisher's folder, when nothing else is in it

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
