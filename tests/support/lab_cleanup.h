// What test labs leave behind must go even when a test is interrupted: a
// record of the namespaces and child processes that exist right now, which a
// signal handler can act on without allocating or locking, and the removal of
// labs whose creating process is gone.
#pragma once

#include <string>

namespace tavro::test {

// Every lab namespace is named kLabPrefix + "<creating pid>-<number>-<role>".
inline constexpr const char* kLabPrefix = "tavrolab-";
inline constexpr const char* kNamespaceFolder = "/run/netns/";

// Record and forget a namespace (by name) or a child process (by pid).
void RecordNamespace(const std::string& name);
void ForgetNamespace(const std::string& name);
void RecordChild(int pid);
void ForgetChild(int pid);

// On SIGINT, SIGTERM, SIGHUP and SIGABRT: kill the recorded children, remove
// the recorded namespaces, then let the signal take its course. Once per
// process; later calls do nothing.
void InstallInterruptCleanup();

// Removes a named network namespace (what "ip netns del" does). Its devices
// go once no process is inside any more. Quiet when it does not exist.
void RemoveNamespace(const std::string& name);

// Removes every lab namespace whose creating process no longer exists.
void RemoveStaleLabs();

}  // namespace tavro::test
