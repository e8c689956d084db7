// A library that a test loads from its game folder, as the launcher loads its own libraries.
extern "C" int vornTestLibraryAnswer()
{
    return 42;
}
