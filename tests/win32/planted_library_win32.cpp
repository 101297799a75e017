// A library that lies beside the test program, as a planted winmm.dll lies beside a program in a
// Downloads folder: once a program limits its library search to the system folder, loading it by
// name must fail.

extern "C" __declspec(dllexport) int CorvanePlantedLibrary() { return 1; }
