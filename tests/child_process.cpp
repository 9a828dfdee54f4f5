/*
 * Turns the way a forked child ends into a test result: exit code 0 passes, SIGALRM is told apart
 * as a missed deadline, and other endings report their signal or exit code.
 */
#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

::testing::AssertionResult ReturnsInChild(const std::function<void()>& body, unsigned seconds) {
    // Otherwise the child would inherit unwritten stdio text and print it a second time.
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return ::testing::AssertionFailure() << "fork failed";
    if (child == 0) {
        alarm(seconds);  // a hang ends the child with SIGALRM
        body();
        fflush(nullptr);
        // _exit skips the parent's inherited exit handlers and stdio flushing, hence the flush
        // above.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        return ::testing::AssertionFailure() << "did not return within " << seconds << " s";
    }
    if (WIFSIGNALED(status)) {
        return ::testing::AssertionFailure() << "child died of signal " << WTERMSIG(status);
    }
    return ::testing::AssertionFailure() << "child exited with " << WEXITSTATUS(status);
}
