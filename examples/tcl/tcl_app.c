/* A Tcl interpreter as an application of the launcher: what Tcl's own tclsh does
 * in its main and its Tcl_AppInit, with the script library taken from beside this
 * library. Packed as bin/tcl_app.dll beside tcl86.dll, with lib/tcl8.6 (and the
 * dde and registry packages) below lib/, the layout of an installed Tcl. */
#ifndef UNICODE
#define UNICODE /* Tcl_MainExW, the wide form of tclsh's main */
#endif
#include <tcl.h>
#include <windows.h>

#include <locale.h>
#include <string.h>
#include <wchar.h>

/* The main library's path, kept for app_init. */
static const wchar_t *main_library;

/* lib/tcl8.6 beside the folder of the main library, with forward slashes as Tcl
 * writes paths: .../bin/tcl_app.dll gives .../lib/tcl8.6. */
static Tcl_Obj *script_library(void) {
    static char path[3 * 32768];
    if (WideCharToMultiByte(CP_UTF8, 0, main_library, -1, path, sizeof path, NULL, NULL) == 0) {
        path[0] = 0;
    }
    for (char *at = path; *at != 0; ++at) {
        if (*at == '\\') {
            *at = '/';
        }
    }
    char *last = strrchr(path, '/');
    if (last != NULL) {
        *last = 0;
        last = strrchr(path, '/');
    }
    Tcl_Obj *library = Tcl_NewStringObj(path, last != NULL ? (int)(last - path) : 0);
    Tcl_AppendToObj(library, "/lib/tcl" TCL_VERSION, -1);
    return library;
}

static int app_init(Tcl_Interp *interp) {
    /* Tcl_Init's search takes tcl_library first, before TCL_LIBRARY and the
     * folders beside tcl86.dll. */
    Tcl_ObjSetVar2(interp, Tcl_NewStringObj("tcl_library", -1), NULL, script_library(),
                   TCL_GLOBAL_ONLY);
    if (Tcl_Init(interp) == TCL_ERROR) {
        return TCL_ERROR;
    }
    Tcl_ObjSetVar2(interp, Tcl_NewStringObj("tcl_rcFileName", -1), NULL,
                   Tcl_NewStringObj("~/tclshrc.tcl", -1), TCL_GLOBAL_ONLY);
    return TCL_OK;
}

/* Tcl_MainExW never returns: it ends the process with Tcl_Exit, the C library's
 * exit, whose code is the launcher's. */
int run_code(int argc, wchar_t **argv, const wchar_t *main_library_path) {
    setlocale(LC_ALL, "C");
    for (wchar_t *at = argv[0]; *at != 0; ++at) {
        if (*at == L'\\') {
            *at = L'/';
        }
    }
    main_library = main_library_path;
    Tcl_MainExW(argc, argv, app_init, Tcl_CreateInterp());
    return 0;
}
