/* Prints the version resource of each file named on the command line (found beside this
   program), as Windows reads it: the fixed file version and three of its strings. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Prints version details for files in the running program's own folder. Show loads a file's
   version block into one malloc buffer, and StringValue returns pointers into that buffer, so it
   is freed only after printing. A missing string prints as (none), while a missing or unreadable
   block fails the file. The exit code is 0 only if at least one file was named and every one
   succeeded. */
static const char* StringValue(void* info, const char* name) {
    char query[128];
    void* value = NULL;
    UINT length = 0;
    snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", name);
    if (!VerQueryValueA(info, query, &value, &length) || length == 0) return "(none)";
    return (const char*)value;
}

static int Show(const char* name) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    char* slash;
    DWORD handle = 0, size;
    void* info;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixedLength = 0;

    if (n == 0 || n >= sizeof path) return 0;
    slash = strrchr(path, '\\');
    /* Using >= leaves room for the terminator: a folder part of 10 characters and a name of 249
       make 259, the most that fits in 260. */
    if (slash == NULL || (size_t)(slash + 1 - path) + strlen(name) >= sizeof path) return 0;
    strcpy(slash + 1, name);

    size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) {
        printf("%s: no version resource (error %lu)\n", name, (unsigned long)GetLastError());
        return 0;
    }
    info = malloc(size);
    if (info == NULL || !GetFileVersionInfoA(path, 0, size, info) ||
        !VerQueryValueA(info, "\\", (void**)&fixed, &fixedLength) || fixedLength < sizeof *fixed) {
        printf("%s: unreadable version resource\n", name);
        free(info);
        return 0;
    }
    printf(
        "%s: version %lu.%lu.%lu.%lu; FileVersion %s; ProductName %s; FileDescription %s; "
        "OriginalFilename %s\n",
        name, (unsigned long)HIWORD(fixed->dwFileVersionMS), (unsigned long)LOWORD(fixed->dwFileVersionMS),
        (unsigned long)HIWORD(fixed->dwFileVersionLS), (unsigned long)LOWORD(fixed->dwFileVersionLS),
        StringValue(info, "FileVersion"), StringValue(info, "ProductName"), StringValue(info, "FileDescription"),
        StringValue(info, "OriginalFilename"));
    free(info);
    return 1;
}

int main(int argc, char** argv) {
    int ok = argc > 1;
    /* Show stands before the && so that one failure does not stop the remaining files from being
       shown. */
    for (int i = 1; i < argc; ++i) ok = Show(argv[i]) && ok;
    return ok ? 0 : 1;
}
