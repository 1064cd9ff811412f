// Ctrl-C on Linux and the other POSIX systems, wherever the program's output
// goes. Mono's Console.CancelKeyPress serves only a program whose standard
// input and output are a terminal: with its output piped, SIGINT would end the
// program mid-check. Mono.Posix counts each SIGINT that comes, and every
// progress report looks at the count. (A thread that waits on the signal
// instead can miss one that comes just as it begins to wait.)
//
// Built with Mono alone (mcs -r:Mono.Posix TamvornExample.cs UnixCtrlC.cs
// Tamvorn.cs); a Windows build leaves this file out, and the partial methods
// then vanish.
using Mono.Unix;
using Mono.Unix.Native;

static partial class Program
{
    static UnixSignal sigint;

    static partial void ListenForSigint(ref bool listening)
    {
        sigint = new UnixSignal(Signum.SIGINT);
        listening = true;
    }

    static partial void TakeSigint()
    {
        if (sigint != null && sigint.IsSet)
            cancelRequested = true;
    }
}
