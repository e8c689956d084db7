// The library that launcher_stand_in_with_library needs beside it, as the launcher needs its own.
extern "C" int vornHandoverLibraryAnswer()
{
    return 42;
}
