// Checks a file against its CRC-32C with progress, and renames files, through
// Tamvorn.dll (on Linux libtamvorn.so.1, by the dllmap in TamvornExample.exe.config).
//
//   TamvornExample.exe check FILE CRC                        (CRC in hexadecimal)
//   TamvornExample.exe rename [--overwrite] SOURCE DESTINATION
//
// Exit status: 0 when the file matches or was moved; 1 when it differs, cannot
// be read or was not moved, or the progress display failed; 2 on a usage
// error; 130 when Ctrl-C stopped the check. With Mono on Linux, build it with
// UnixCtrlC.cs (mcs -r:Mono.Posix TamvornExample.cs UnixCtrlC.cs) so that
// Ctrl-C stops a check whose output is piped too.
using System;
using System.ComponentModel;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;

static class Tamvorn
{
    // stdcall on 32-bit Windows; elsewhere the one platform convention applies
    // whatever is written here.
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    [return: MarshalAs(UnmanagedType.U1)]
    public delegate bool ProgressCallback(int permille);

    // SetLastError keeps the reason the library leaves in the thread's error
    // (GetLastError on Windows, errno on Linux) for Marshal.GetLastWin32Error.
    [DllImport("Tamvorn.dll", CallingConvention = CallingConvention.Cdecl,
               CharSet = CharSet.Ansi, ExactSpelling = true, SetLastError = true)]
    [return: MarshalAs(UnmanagedType.U1)]
    public static extern bool CheckCRC(string path, uint expectedCRC, ProgressCallback progress);

    [DllImport("Tamvorn.dll", CallingConvention = CallingConvention.Cdecl,
               CharSet = CharSet.Ansi, ExactSpelling = true, SetLastError = true)]
    [return: MarshalAs(UnmanagedType.U1)]
    public static extern bool RenameFile(string sourcePath, string destinationPath,
                                         [MarshalAs(UnmanagedType.U1)] bool overwrite);

    static readonly bool OnWindows = Environment.OSVersion.Platform == PlatformID.Win32NT;

    // The reason for a CRC that differs: ERROR_CRC, or EBADMSG on Linux.
    public static readonly int Mismatch = OnWindows ? 23 : 74;

    // Says what a reason means. Win32Exception knows Windows' codes only.
    public static string Explain(int reason)
    {
        if (reason == Mismatch)
            return "the CRC-32C differs";
        return OnWindows ? new Win32Exception(reason).Message : $"error {reason}";
    }
}

// An AnyCPU program runs as a 64-bit process on 64-bit Windows, where only the
// x64 DLL loads, and as a 32-bit one elsewhere. The program ships both, in x64\
// and x86\ beside it, and points the loader at the one that fits.
static class TamvornFolder
{
    [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
    [return: MarshalAs(UnmanagedType.Bool)]
    static extern bool SetDllDirectory(string path);

    // Call before the first call into Tamvorn.dll: the DLL is loaded then.
    public static void Choose()
    {
        if (Environment.OSVersion.Platform != PlatformID.Win32NT)
            return;   // Linux: the dllmap names libtamvorn.so.1
        string folder = Path.Combine(AppDomain.CurrentDomain.BaseDirectory,
                                     Environment.Is64BitProcess ? "x64" : "x86");
        if (!SetDllDirectory(folder))
            throw new Win32Exception();
    }
}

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
