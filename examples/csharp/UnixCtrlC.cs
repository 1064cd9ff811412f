// Ctrl-C on Linux and the other POSIX systems, wherever the program's output
// goes. Mono's Console.CancelKeyPress serves only a program whose standard
// input and output are a terminal: with its output piped, SIGINT would end the
// program mid-check. Mono.Posix turns the signal into a wait handle, which a
// thread of the program's own waits on.
//
// Built with Mono alone (mcs -r:Mono.Posix TamvornExample.cs UnixCtrlC.cs
// Tamvorn.cs); a Windows build leaves this file out, and the partial method
// then vanishes.
using System.Threading;
using Mono.Unix;
using Mono.Unix.Native;

static partial class Program
{
    static partial void ListenForSigint(ref bool listening)
    {
        var sigint = new UnixSignal(Signum.SIGINT);
        var waiter = new Thread(() =>
        {
            for (;;)
            {
                sigint.WaitOne();
                sigint.Reset();
                cancelRequested = true;   // the next progress report stops the check
            }
        });
        waiter.IsBackground = true;
        waiter.Start();
        listening = true;
    }
}
