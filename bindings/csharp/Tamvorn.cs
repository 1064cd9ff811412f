// Tamvorn.dll from C#: the two exports' P/Invoke declarations, what a reason
// means, and the choice of the x86\ or x64\ folder on Windows. On Linux, Mono
// maps the library to libtamvorn.so.1 by a dllmap beside the program (see
// examples/csharp/TamvornExample.exe.config), or finds libtamvorn.so there.
using System;
using System.ComponentModel;
using System.IO;
using System.Runtime.InteropServices;

public static class Tamvorn
{
    // Tamvorn.dll on Windows. Elsewhere .NET looks for libtamvorn.so, the
    // name in a NuGet package's runtimes/ folders, and Mono also reads a
    // dllmap, which can name libtamvorn.so.1.
    public const string Library = "tamvorn";

    // stdcall on 32-bit Windows; elsewhere the one platform convention applies
    // whatever is written here.
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    [return: MarshalAs(UnmanagedType.U1)]
    public delegate bool ProgressCallback(int permille);

    // SetLastError keeps the reason the library leaves in the thread's error
    // (GetLastError on Windows, errno on Linux) for Marshal.GetLastWin32Error.
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl,
               CharSet = CharSet.Ansi, ExactSpelling = true, SetLastError = true)]
    [return: MarshalAs(UnmanagedType.U1)]
    public static extern bool CheckCRC(string path, uint expectedCRC, ProgressCallback progress);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl,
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
public static class TamvornFolder
{
    [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
    [return: MarshalAs(UnmanagedType.Bool)]
    static extern bool SetDllDirectory(string path);

    // Call before the first call into Tamvorn.dll: the DLL is loaded then.
    public static void Choose()
    {
        if (Environment.OSVersion.Platform != PlatformID.Win32NT)
            return;   // Linux: libtamvorn.so, or what a dllmap names
        string folder = Path.Combine(AppDomain.CurrentDomain.BaseDirectory,
                                     Environment.Is64BitProcess ? "x64" : "x86");
        if (!SetDllDirectory(folder))
            throw new Win32Exception();
    }
}
