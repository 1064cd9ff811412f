// Checks a file against its CRC-32C with progress, and renames files, through
// the binding bindings/csharp/Tamvorn.cs, compiled in with it (on Linux the
// dllmap in TamvornExample.exe.config names libtamvorn.so.1).
//
//   TamvornExample.exe check FILE CRC                        (CRC in hexadecimal)
//   TamvornExample.exe rename [--overwrite] SOURCE DESTINATION
//
// Exit status: 0 when the file matches or was moved; 1 when it differs, cannot
// be read or was not moved, or the progress display failed; 2 on a usage
// error; 130 when Ctrl-C stopped the check. With Mono on Linux, build it with
// UnixCtrlC.cs (mcs -r:Mono.Posix TamvornExample.cs UnixCtrlC.cs Tamvorn.cs)
// so that Ctrl-C stops a check whose output is piped too.
using System;
using System.ComponentModel;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;

static partial class Program
{
    static volatile bool cancelRequested;

    // Implemented in UnixCtrlC.cs, for Mono on POSIX systems: ListenForSigint
    // sets listening once SIGINT is counted whatever the standard streams are,
    // and TakeSigint sets cancelRequested once it has come.
    static partial void ListenForSigint(ref bool listening);
    static partial void TakeSigint();

    static int Check(string path, uint expectedCRC)
    {
        bool cancelled = false;
        Exception failure = null;
        Tamvorn.ProgressCallback progress = permille =>
        {
            // No exception may leave the callback: it would unwind through the
            // library, past the code that closes the file. Keep it and stop.
            try
            {
                Console.Error.Write($"\r{permille / 10.0,5:F1}%");
                TakeSigint();
                cancelled = cancelRequested;
                return !cancelled;
            }
            catch (Exception e)
            {
                failure = e;
                return false;
            }
        };
        bool matched = Tamvorn.CheckCRC(path, expectedCRC, progress);
        int reason = Marshal.GetLastWin32Error();   // before another call changes it
        GC.KeepAlive(progress);   // the delegate must outlive the call
        if (failure != null)
        {
            Console.WriteLine($"{path}: stopped: {failure.Message}");
            return 1;
        }
        Console.Error.WriteLine();
        // A stopped check returns true: only the flag tells a cancel from a match.
        if (cancelled)
        {
            Console.Error.WriteLine($"{path}: interrupted");
            return 130;
        }
        Console.WriteLine($"{path}: {(matched ? "OK" : "FAILED")}");
        if (matched)
            return 0;
        Console.Error.WriteLine($"{path}: {Tamvorn.Explain(reason)}");
        return 1;
    }

    static int Rename(string sourcePath, string destinationPath, bool overwrite)
    {
        if (Tamvorn.RenameFile(sourcePath, destinationPath, overwrite))
            return 0;
        int reason = Marshal.GetLastWin32Error();
        Console.Error.WriteLine($"{sourcePath}: not moved to {destinationPath}: {Tamvorn.Explain(reason)}");
        return 1;
    }

    static int Usage()
    {
        Console.Error.WriteLine("usage: TamvornExample.exe check FILE CRC");
        Console.Error.WriteLine("       TamvornExample.exe rename [--overwrite] SOURCE DESTINATION");
        return 2;
    }

    static int Main(string[] args)
    {
        TamvornFolder.Choose();
        bool listening = false;
        if (Environment.OSVersion.Platform != PlatformID.Win32NT)
            ListenForSigint(ref listening);
        // Windows' console handler serves piped output too; Mono's serves a
        // terminal only.
        if (!listening)
            Console.CancelKeyPress += (sender, e) =>
            {
                e.Cancel = true;   // the next progress report stops the check
                cancelRequested = true;
            };
        if (args.Length == 3 && args[0] == "check")
        {
            uint expectedCRC;
            if (!uint.TryParse(args[2], NumberStyles.AllowHexSpecifier, CultureInfo.InvariantCulture,
                               out expectedCRC))
                return Usage();
            return Check(args[1], expectedCRC);
        }
        if (args.Length == 3 && args[0] == "rename")
            return Rename(args[1], args[2], false);
        if (args.Length == 4 && args[0] == "rename" && args[1] == "--overwrite")
            return Rename(args[2], args[3], true);
        return Usage();
    }
}
