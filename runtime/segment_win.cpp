// Win32 only. Opening, creating and closing the named shared-memory mapping.
#include <windows.h>
#include <aclapi.h>

#include <cstdio>

#include "runtime/segment.h"
#include "support/win_handle.h"

namespace {

// What either side needs on the mapping: map it for reading and writing, and ask its size.
// Deliberately not the rights to change its permissions, owner or to delete it.
const DWORD SEGMENT_ACCESS = FILE_MAP_READ | FILE_MAP_WRITE | SECTION_QUERY;

void* map_whole(HANDLE mapping) {
    return MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
}

}  // namespace

MAPPING_HANDLE attach_segment(const char* name, void** address) {
    char global_name[SEGMENT_NAME_SIZE];
    WIN_HANDLE mapping;
    if (global_segment_name(name, global_name) == 0)
        mapping = WIN_HANDLE(OpenFileMappingA(SEGMENT_ACCESS, FALSE, global_name));
    if (!mapping) mapping = WIN_HANDLE(OpenFileMappingA(SEGMENT_ACCESS, FALSE, name));
    if (!mapping) return nullptr;
    if (address) {
        void* view = map_whole(mapping.get());
        if (!view) {
            // A mapping without a view is no use to anyone; do not leak the handle either.
            DWORD error = GetLastError();
            mapping.reset();
            SetLastError(error);
            return nullptr;
        }
        *address = view;
    }
    return mapping.release();
}

// The descriptor grants every account (the well-known group Everyone) read and write access
// and nothing else: the application the segment is made for may run under a sandbox account
// of its own, so the creator's account alone would lock it out.
struct SEGMENT_SECURITY {
    PSID everyone = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;

    ~SEGMENT_SECURITY() {
        if (everyone) FreeSid(everyone);
        if (acl) LocalFree(acl);
        if (descriptor) LocalFree(descriptor);
    }

    bool build() {
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                      &everyone)) {
            std::fprintf(stderr, "AllocateAndInitializeSid Error %u\n", unsigned(GetLastError()));
            return false;
        }
        EXPLICIT_ACCESSA entry{};
        entry.grfAccessPermissions = SEGMENT_ACCESS;
        entry.grfAccessMode = SET_ACCESS;
        entry.grfInheritance = NO_INHERITANCE;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        entry.Trustee.ptstrName = static_cast<LPSTR>(everyone);
        DWORD result = SetEntriesInAclA(1, &entry, nullptr, &acl);
        if (result != ERROR_SUCCESS) {
            std::fprintf(stderr, "SetEntriesInAcl Error %u\n", unsigned(result));
            return false;
        }
        descriptor = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
        if (!descriptor) {
            std::fprintf(stderr, "LocalAlloc Error %u\n", unsigned(GetLastError()));
            return false;
        }
        if (!InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION)) {
            std::fprintf(stderr, "InitializeSecurityDescriptor Error %u\n",
                         unsigned(GetLastError()));
            return false;
        }
        if (!SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE)) {
            std::fprintf(stderr, "SetSecurityDescriptorDacl Error %u\n", unsigned(GetLastError()));
            return false;
        }
        return true;
    }
};

MAPPING_HANDLE create_segment(const char* name, int size, void** address, bool global) {
    SEGMENT_SECURITY security;
    if (!security.build()) return nullptr;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = security.descriptor;
    attributes.bInheritHandle = FALSE;

    // Backed by the paging file: the segment is a name and memory, never a file on disk.
    const DWORD high = 0, low = static_cast<DWORD>(size);
    WIN_HANDLE mapping;
    DWORD error = 0;
    if (global) {
        char global_name[SEGMENT_NAME_SIZE];
        if (global_segment_name(name, global_name) != 0) {
            std::fprintf(stderr, "Segment name too long: %s\n", name);
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return nullptr;
        }
        mapping = WIN_HANDLE(CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes,
                                                PAGE_READWRITE, high, low, global_name));
        error = GetLastError();
        // Creating in the global namespace takes a privilege ordinary accounts lack; the bare
        // name is what the application tries second.
        if (!mapping && error == ERROR_ACCESS_DENIED) {
            mapping = WIN_HANDLE(CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes,
                                                    PAGE_READWRITE, high, low, name));
            error = GetLastError();
        }
    } else {
        mapping = WIN_HANDLE(CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes,
                                                PAGE_READWRITE, high, low, name));
        error = GetLastError();
    }
    if (!mapping) {
        SetLastError(error);
        return nullptr;
    }
    // Someone else's segment of that name: sharing it would cross two jobs' messages.
    if (error == ERROR_ALREADY_EXISTS) {
        mapping.reset();
        SetLastError(ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    void* view = map_whole(mapping.get());
    if (!view) {
        error = GetLastError();
        mapping.reset();
        SetLastError(error);
        return nullptr;
    }
    if (address)
        *address = view;
    else
        UnmapViewOfFile(view);
    return mapping.release();
}

int detach_segment(MAPPING_HANDLE handle, void* address) {
    if (address) UnmapViewOfFile(address);
    if (handle) CloseHandle(handle);
    return 0;
}
