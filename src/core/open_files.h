#pragma once
// The open-files limit. Desktops start programs with a soft limit of 1,024 and a far higher
// hard one; every phone connection, silent or not, takes a descriptor, so a neighbour's
// flood would otherwise use up the helper's descriptors long before its memory.
namespace mirovane {

// Raises the soft limit on open files to the hard one; one line on standard error when it
// cannot. Call first thing in main, before any thread starts.
void raise_open_files_limit();

// Puts back the soft limit the helper started with. For a child between fork and exec:
// programs the helper starts get the desktop's usual limit, since some still use select(),
// which breaks on descriptors past 1,024. Only a system call, so safe after fork.
void restore_inherited_open_files_limit();

}  // namespace mirovane
