// A main library that imports XInput 1.3, a DirectX redistributable that a
// Windows system does not always have: the application must ship it.
#include <windows.h>

#include <stdio.h>
#include <xinput.h>

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *) {
    XINPUT_STATE state;
    printf("controller %lu\n", XInputGetState(0, &state));
    return 0;
}
