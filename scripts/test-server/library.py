#!/usr/bin/python3
"""Writes the test server's music library into a folder: a few seconds of tone per track, in
every format the player reads (mp3, m4a, flac, ogg, wav), tagged, with a folder cover and
embedded JPEG and PNG art, several artists, albums, years and genres, and one artist whose
names are long enough to be cut in any column.

    library.py FOLDER

The files' modification times are fixed: the server dates albums by them, so the order of
"newest" albums is the same on every machine. Nothing is written again when FOLDER already
holds this version of the library.
"""

import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
from datetime import datetime, timezone

FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
BITEXACT = ["-fflags", "+bitexact", "-flags:a", "+bitexact", "-flags:v", "+bitexact"]

# Covers drawn by ffmpeg's test sources: name -> (source, size).
COVERS = {
    "folder.jpg": ("testsrc", 600),
    "night.jpg": ("smptebars", 300),
    "still.png": ("rgbtestsrc", 256),
    "long.jpg": ("mandelbrot", 200),
}

LONG_ARTIST = "Extraordinarily Long-Named Philharmonic Ensemble of the Northern Shores"
LONG_ALBUM = "An Album Title Long Enough to Run Past the Edge of Any Column"

# (artist, album, year, genre, format, cover, day of the files, tracks as (title, seconds)).
# cover: "folder" puts folder.jpg beside the tracks as cover.jpg; another name is embedded in
# each track; None leaves the album without art.
ALBUMS = [
    ("Alpha Tones", "First Light", 2019, "Electronic", "mp3", "folder", "2024-01-02",
     [("Dawn", 3), ("Morning Haze", 2), ("Café Étude", 4), ("High Noon", 5)]),
    ("Alpha Tones", "Night Drive", 2021, "Synthwave", "m4a", "night.jpg", "2024-01-04",
     [("Neon", 3), ("Overpass", 4), ("Tail Lights", 2)]),
    ("Beta Waves", "Still Water", 2018, "Ambient", "flac", "still.png", "2024-01-01",
     [("Ripple", 5), ("Undertow", 3), ("Reflection", 4)]),
    ("The Gamma Rays", "Open Field", 2020, "Folk", ["ogg", "ogg", "wav"], None, "2024-01-03",
     [("Meadow", 3), ("Windbreak", 2), ("Harvest Moon", 4)]),
    (LONG_ARTIST, LONG_ALBUM, 2020, "Ambient", "mp3", "long.jpg", "2023-12-31",
     [("Overture Whose Title Goes On Well Past Where Any Row Could Show It", 4),
      ("Coda", 2)]),
]

CODECS = {
    "mp3": ["-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3"],
    "m4a": ["-c:a", "aac", "-b:a", "96k"],
    "flac": ["-c:a", "flac"],
    "ogg": ["-c:a", "libvorbis", "-q:a", "2"],
    "wav": ["-c:a", "pcm_s16le"],
}


def tracks():
    """Every track as a dict, in the order of ALBUMS."""
    out = []
    for n, (artist, album, year, genre, fmt, cover, day, songs) in enumerate(ALBUMS):
        for i, (title, seconds) in enumerate(songs, start=1):
            suffix = fmt[i - 1] if isinstance(fmt, list) else fmt
            name = f"{i:02d} - {title}.{suffix}"
            out.append({
                "path": os.path.join(artist, album, name), "artist": artist, "album": album,
                "title": title, "track": i, "year": year, "genre": genre, "format": suffix,
                "cover": cover, "seconds": seconds, "frequency": 220 + 40 * (len(out) + n),
                "mtime": datetime.fromisoformat(f"{day}T10:{i:02d}:00").replace(
                    tzinfo=timezone.utc).timestamp(),
            })
    return out


def draw_cover(folder, name):
    source, size = COVERS[name]
    subprocess.run(FFMPEG + ["-f", "lavfi", "-i", f"{source}=size={size}x{size}:rate=1",
                             "-frames:v", "1"] + BITEXACT + [os.path.join(folder, name)],
                   check=True)


def write_track(root, covers, t):
    out = os.path.join(root, t["path"])
    args = FFMPEG + ["-f", "lavfi", "-i",
                     f"sine=frequency={t['frequency']}:duration={t['seconds']}:sample_rate=44100"]
    maps = ["-map", "0:a"]
    codec = list(CODECS[t["format"]])
    embedded = t["cover"] not in (None, "folder")
    if embedded:
        args += ["-i", os.path.join(covers, t["cover"])]
        maps += ["-map", "1:v"]
        codec += ["-c:v", "png" if t["cover"].endswith(".png") else "mjpeg",
                  "-disposition:v", "attached_pic"]
    tags = {"title": t["title"], "artist": t["artist"], "album_artist": t["artist"],
            "album": t["album"], "track": str(t["track"]), "disc": "1", "date": str(t["year"]),
            "genre": t["genre"]}
    meta = [a for k, v in tags.items() for a in ("-metadata", f"{k}={v}")]
    subprocess.run(args + maps + ["-ac", "2"] + codec + BITEXACT + ["-map_metadata", "-1"] + meta
                   + [out], check=True)
    if t["format"] == "wav":
        # ffmpeg tags a WAV file with a RIFF INFO list, which the server does not read; it reads
        # an ID3 chunk.
        from mutagen.id3 import TALB, TCON, TIT2, TPE1, TPE2, TPOS, TRCK, TYER
        from mutagen.wave import WAVE
        wave = WAVE(out)
        wave.add_tags()
        for frame in (TIT2(text=t["title"]), TPE1(text=t["artist"]), TPE2(text=t["artist"]),
                      TALB(text=t["album"]), TRCK(text=str(t["track"])), TPOS(text="1"),
                      TYER(text=str(t["year"])), TCON(text=t["genre"])):
            frame.encoding = 3
            wave.tags.add(frame)
        wave.save(v2_version=3)
    os.utime(out, (t["mtime"], t["mtime"]))


def generate(root):
    with open(__file__, "rb") as f:
        version = hashlib.sha256(f.read()).hexdigest()
    stamp = os.path.join(root, ".library-version")
    entries = os.listdir(root)
    if entries:
        try:
            with open(stamp) as f:
                if f.read() == version:
                    return
        except OSError:
            sys.exit(f"{root} holds files that this script did not write: give an empty folder")
    # An earlier version of the library: written anew.
    for entry in entries:
        path = os.path.join(root, entry)
        shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    listing = tracks()
    covers = os.path.join(root, ".covers")
    os.makedirs(covers)
    for t in listing:
        os.makedirs(os.path.join(root, os.path.dirname(t["path"])), exist_ok=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        list(pool.map(lambda name: draw_cover(covers, name), COVERS))
        list(pool.map(lambda t: write_track(root, covers, t), listing))
    for artist, album, _, _, _, cover, day, _ in ALBUMS:
        if cover == "folder":
            path = os.path.join(root, artist, album, "cover.jpg")
            shutil.copyfile(os.path.join(covers, "folder.jpg"), path)
            when = datetime.fromisoformat(f"{day}T00:00:00").replace(tzinfo=timezone.utc)
            os.utime(path, (when.timestamp(), when.timestamp()))
    shutil.rmtree(covers)
    with open(stamp, "w") as f:
        f.write(version)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: library.py FOLDER")
    os.makedirs(sys.argv[1], exist_ok=True)
    generate(os.path.abspath(sys.argv[1]))
