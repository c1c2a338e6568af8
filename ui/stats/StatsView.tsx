// Listening statistics of this week, this month or all time: period tiles with the change against
// the period before, the assistant's cost, daily listening and genre charts, the library's counts
// and the most played tracks, artists and albums.
import { ResponsiveLine } from "@nivo/line";
import { ResponsiveRadar, type GridLabelProps } from "@nivo/radar";
import { useCallback, useEffect, useMemo, useState, type CSSProperties, type ReactNode } from "react";
import { periodUsage, previousPeriodUsage, useUsageStore, type UsageTotals } from "../assistant/usage";
import { formatCost } from "../base/format";
import { SpinnerIcon } from "../base/icons";
import { usePrefersReducedMotion } from "../base/motion";
import { selectPlaysRecorded, selectSyncsEnded, useLibrarySyncStore } from "../base/librarySync";
import { useNavStore } from "../base/navStore";
import type { DailyPlays, LibraryStats, TopGenre } from "../base/types";
import { CoverImage } from "../base/widgets/CoverImage";
import { readAccent, readChartTheme, type ChartTheme } from "./chartTheme";
import { fetchStats, statsCurrent, storedStats } from "./statsByPeriod";
import { formatChange, formatCount, formatListeningTime, labelLines, toCents, type Change } from "./statsFormat";

export const PERIODS = [
  { key: "week", label: "This Week" },
  { key: "month", label: "This Month" },
  { key: "all", label: "All Time" },
] as const;

export type PeriodKey = (typeof PERIODS)[number]["key"];

const CHART_HEIGHT = 220;

type Figure = { [K in keyof LibraryStats]: LibraryStats[K] extends number ? K : never }[keyof LibraryStats];

/** The period tiles with a change: label, this period's figure, the previous period's, format. */
const PERIOD_FIGURES: readonly [string, Figure, Figure, (n: number) => string][] = [
  ["Plays", "period_plays", "prev_plays", formatCount],
  ["Listening Time", "period_duration_secs", "prev_duration_secs", formatListeningTime],
  ["Artists", "period_unique_artists", "prev_unique_artists", formatCount],
  ["Albums", "period_unique_albums", "prev_unique_albums", formatCount],
  ["Tracks", "period_unique_tracks", "prev_unique_tracks", formatCount],
];

function StatTile({ label, value, change, sub }: { label: string; value: string; change?: Change | null; sub?: string }) {
  return (
    <div className="rounded-xl border border-themed bg-themed-secondary px-4 py-3" data-testid="stat-tile">
      <div className="text-[11px] font-medium uppercase tracking-wider text-themed-muted">{label}</div>
      {/* A change that does not fit beside the value goes under it. */}
      <div className="mt-1 flex flex-wrap items-baseline gap-x-2">
        <span className="min-w-0 max-w-full truncate text-[24px] font-semibold text-themed-primary" title={value} data-testid="stat-value">
          {value}
        </span>
        {change && (
          <span
            className={`whitespace-nowrap text-[12px] font-medium ${change.positive ? "text-themed-success" : "text-themed-error"}`}
            data-testid="stat-change"
            data-positive={change.positive}
          >
            {change.text}
          </span>
        )}
      </div>
      {sub && <div className="mt-0.5 text-[11px] text-themed-muted">{sub}</div>}
    </div>
  );
}

function LibraryCountTile({ label, value }: { label: string; value: number }) {
  return (
    <div className="flex items-center justify-between gap-3 rounded-lg border border-themed bg-themed-secondary px-3 py-2" data-testid="library-count">
      <span className="min-w-0 truncate text-[12px] text-themed-muted">{label}</span>
      <span className="shrink-0 font-mono text-[13px] text-themed-primary">{formatCount(value)}</span>
    </div>
  );
}

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="rounded-xl border border-themed bg-themed-secondary p-4">
      <h3 className="mb-2 text-[13px] font-semibold text-themed-primary">{title}</h3>
      {children}
    </section>
  );
}

interface TopRow {
  id: string;
  coverArt: string | null;
  primary: string;
  secondary: string;
  plays: number;
  onClick?: () => void;
}

function TopListRow({ rank, row }: { rank: number; row: TopRow }) {
  const clickable = row.onClick !== undefined;
  return (
    <li
      className={`flex items-center gap-3 rounded-md px-2 py-1.5 ${clickable ? "cursor-pointer hover:bg-themed-hover" : ""}`}
      onClick={row.onClick}
      data-testid="top-row"
      data-clickable={clickable}
    >
      <span className="w-4 shrink-0 text-right text-[11px] text-themed-muted">{rank}</span>
      <CoverImage coverArt={row.coverArt} size={80} className="h-8 w-8 shrink-0 rounded" />
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-[13px] text-themed-primary">{row.primary}</span>
        <span className="truncate text-[11px] text-themed-muted">{row.secondary}</span>
      </div>
      <span className="shrink-0 text-[12px] font-medium text-themed-accent">{row.plays}</span>
    </li>
  );
}

function TopListCard({ title, rows }: { title: string; rows: TopRow[] }) {
  return (
    <Card title={title}>
      <ol className="flex flex-col" data-testid="top-list">
        {rows.map((row, i) => (
          <TopListRow key={row.id} rank={i + 1} row={row} />
        ))}
      </ol>
    </Card>
  );
}

/** A day as the chart's axis writes it: "Mar 9" in the user's locale, at local midnight. */
export function dayLabel(date: string): string {
  const [y, m, d] = date.split("-").map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

/** What both charts are drawn with: the theme's colours, and whether they move from one answer to the next. */
interface ChartLook {
  theme: ChartTheme;
  accent: string;
  animate: boolean;
}

function DailyListeningChart({ days, theme, accent, animate }: { days: DailyPlays[] } & ChartLook) {
  const data = useMemo(() => [{ id: "plays", data: days.map((d) => ({ x: d.date, y: d.count })) }], [days]);
  return (
    <ResponsiveLine
      data={data}
      margin={{ top: 10, right: 20, bottom: 44, left: 36 }}
      xScale={{ type: "point" }}
      yScale={{ type: "linear", min: 0, max: "auto", stacked: false }}
      curve="monotoneX"
      enableArea
      areaOpacity={0.12}
      lineWidth={2}
      pointSize={6}
      pointColor={accent}
      pointBorderWidth={0}
      enableGridX={false}
      colors={[accent]}
      axisBottom={{ tickRotation: -45, tickPadding: 8, format: (v) => dayLabel(String(v)) }}
      axisLeft={{ tickValues: 5, tickPadding: 4 }}
      animate={animate}
      motionConfig="gentle"
      theme={theme}
      useMesh
    />
  );
}

/**
 * The room beside a narrow genre map, in characters of its labels' 10 px text: the map's side
 * margin less the labels' offset, and the card's padding, into which the labels may reach.
 */
const GENRE_LABEL_CHARS = 11;
const GENRE_LABEL_OFFSET = 8;
const GENRE_LABEL_LINE = 12;

/** A genre's name at its axis, in lines that fit the room beside the map; the whole name as tooltip. */
function GenreLabel({ id, anchor, x, y, style }: GridLabelProps & { style: CSSProperties | undefined }) {
  const lines = labelLines(id, GENRE_LABEL_CHARS);
  return (
    <g transform={`translate(${x}, ${y})`}>
      <text style={style} textAnchor={anchor} dominantBaseline="central" data-testid="genre-label">
        <title>{id}</title>
        {lines.map((line, i) => (
          <tspan key={i} x={0} dy={i === 0 ? (-(lines.length - 1) * GENRE_LABEL_LINE) / 2 : GENRE_LABEL_LINE}>
            {line}
          </tspan>
        ))}
      </text>
    </g>
  );
}

function GenreMapChart({ genres, theme, accent, animate }: { genres: TopGenre[] } & ChartLook) {
  const data = useMemo(() => genres.map((g) => ({ genre: g.genre, plays: g.plays })), [genres]);
  const labelStyle = theme.axis?.ticks?.text as CSSProperties | undefined;
  const gridLabel = useCallback((p: GridLabelProps) => <GenreLabel {...p} style={labelStyle} />, [labelStyle]);
  return (
    <ResponsiveRadar
      data={data}
      keys={["plays"]}
      indexBy="genre"
      maxValue="auto"
      margin={{ top: 24, right: 60, bottom: 24, left: 60 }}
      colors={[accent]}
      fillOpacity={0.2}
      borderWidth={2}
      dotSize={8}
      dotBorderWidth={2}
      dotBorderColor={accent}
      gridShape="circular"
      gridLabel={gridLabel}
      gridLabelOffset={GENRE_LABEL_OFFSET}
      animate={animate}
      motionConfig="gentle"
      theme={theme}
    />
  );
}

function Charts({ stats }: { stats: LibraryStats }) {
  // The theme's colours as they are when the charts are drawn; still where the user asks for less motion.
  const look: ChartLook = { theme: readChartTheme(), accent: readAccent(), animate: !usePrefersReducedMotion() };
  const daily = stats.daily_plays.length > 1;
  const radar = stats.top_genres.length >= 3;
  if (!daily && !radar) return null;
  return (
    <div className={`grid grid-cols-1 gap-4 ${daily && radar ? "@min-[600px]:grid-cols-2" : ""}`} data-testid="charts">
      {daily && (
        <Card title="Daily Listening">
          <div style={{ height: CHART_HEIGHT }}>
            <DailyListeningChart days={stats.daily_plays} {...look} />
          </div>
        </Card>
      )}
      {radar && (
        <Card title="Genre Map">
          <div className="[&_svg]:overflow-visible" style={{ height: CHART_HEIGHT }}>
            <GenreMapChart genres={stats.top_genres} {...look} />
          </div>
        </Card>
      )}
    </div>
  );
}

function StatsBody({ stats, period, usage, previousUsage }: { stats: LibraryStats; period: PeriodKey; usage: UsageTotals; previousUsage: UsageTotals | null }) {
  const saveScrollTop = useNavStore((s) => s.saveScrollTop);
  const loadAlbum = useNavStore((s) => s.loadAlbum);
  const loadArtist = useNavStore((s) => s.loadArtist);
  const compare = period !== "all";
  const change = (current: number, previous: number) => (compare ? formatChange(current, previous) : null);
  const topGenre = stats.top_genres[0];

  const open = (load: (id: string) => Promise<void>, id: string) => () => {
    saveScrollTop(0);
    void load(id);
  };

  const topTracks: TopRow[] = stats.top_tracks.map((t) => ({
    id: t.id,
    coverArt: t.cover_art,
    primary: t.title,
    secondary: t.artist ?? "Unknown",
    plays: t.plays,
    onClick: t.album_id ? open(loadAlbum, t.album_id) : undefined,
  }));
  const topArtists: TopRow[] = stats.top_artists.map((a) => ({
    id: a.id,
    coverArt: a.cover_art,
    primary: a.name,
    secondary: `${a.track_count} tracks`,
    plays: a.plays,
    onClick: open(loadArtist, a.id),
  }));
  const topAlbums: TopRow[] = stats.top_albums.map((a) => ({
    id: a.id,
    coverArt: a.cover_art,
    primary: a.name,
    secondary: a.artist ?? "Unknown",
    plays: a.plays,
    onClick: open(loadAlbum, a.id),
  }));
  const lists = [
    { title: "Top Tracks", rows: topTracks },
    { title: "Top Artists", rows: topArtists },
    { title: "Top Albums", rows: topAlbums },
  ];

  return (
    <>
      <div className="grid grid-cols-1 gap-3 @min-[360px]:grid-cols-2 @min-[520px]:grid-cols-3" data-testid="period-tiles">
        {PERIOD_FIGURES.map(([label, current, previous, format]) => (
          <StatTile key={label} label={label} value={format(stats[current])} change={change(stats[current], stats[previous])} />
        ))}
        <StatTile label="Top Genre" value={topGenre ? topGenre.genre : "N/A"} sub={topGenre ? `${topGenre.plays} plays` : undefined} />
        {usage.requests > 0 && (
          <StatTile
            label="Cadenzo Cost"
            value={formatCost(usage.cost)}
            change={previousUsage && compare ? formatChange(toCents(usage.cost), toCents(previousUsage.cost)) : null}
            sub={`${formatCount(usage.inputTokens + usage.outputTokens)} tokens`}
          />
        )}
      </div>

      <Charts stats={stats} />

      <div className="grid grid-cols-1 gap-3 @min-[300px]:grid-cols-2 @min-[680px]:grid-cols-4">
        <LibraryCountTile label="Library Tracks" value={stats.total_tracks} />
        <LibraryCountTile label="Library Albums" value={stats.total_albums} />
        <LibraryCountTile label="Library Artists" value={stats.total_artists} />
        <LibraryCountTile label="Genres" value={stats.total_genres} />
      </div>

      {lists.some((l) => l.rows.length > 0) && (
        <div className="grid grid-cols-1 items-start gap-4 @min-[720px]:grid-cols-3">
          {lists.map((l) =>
            l.rows.length > 0 ? <TopListCard key={l.title} title={l.title} rows={l.rows} /> : <div key={l.title} className="hidden @min-[720px]:block" />,
          )}
        </div>
      )}
    </>
  );
}

export function StatsView() {
  const [period, setPeriod] = useState<PeriodKey>("week");
  const [stats, setStats] = useState<LibraryStats | null>(() => storedStats("week") ?? null);
  const [loading, setLoading] = useState(() => storedStats("week") === undefined);
  const log = useUsageStore((s) => s.log);
  const usage = useMemo(() => periodUsage(log, period), [log, period]);
  const previousUsage = useMemo(() => (period === "all" ? null : previousPeriodUsage(log, period)), [log, period]);

  // A stored answer shows in the same render as the switch, so no frame pairs one period's name
  // with another period's figures.
  const select = (next: PeriodKey) => {
    if (next === period) return;
    const stored = storedStats(next);
    setPeriod(next);
    setStats(stored ?? null);
    setLoading(stored === undefined);
  };

  // A sync that ended or a play recorded since the answer on show was given has it asked for
  // again; it stays on show until the new one is there.
  const syncsEnded = useLibrarySyncStore(selectSyncsEnded);
  const playsRecorded = useLibrarySyncStore(selectPlaysRecorded);

  useEffect(() => {
    if (statsCurrent(period)) return;
    // An answer that comes after the user picked another period, or left, is stored but not shown.
    let current = true;
    fetchStats(period).then(
      (answer) => {
        if (!current) return;
        setStats(answer);
        setLoading(false);
      },
      (e: unknown) => {
        console.error("Failed to load stats:", e);
        if (current) setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [period, syncsEnded, playsRecorded]);

  return (
    <div className="h-full overflow-y-auto" data-view="stats">
      {/*
        Tiles, charts and lists stand side by side as far as the column is wide, and under each
        other where it is narrow (the smallest window with the assistant open), so that no figure
        or name is squeezed out of its box.
      */}
      <div className="@container flex flex-col gap-5 p-6">
        <header className="flex flex-wrap items-center justify-between gap-3">
          <h2 className="text-[22px] font-bold text-themed-primary">Stats</h2>
          <div className="flex gap-1 rounded-lg bg-themed-secondary p-1" role="group" aria-label="Period">
            {PERIODS.map((p) => (
              <button
                key={p.key}
                type="button"
                aria-pressed={p.key === period}
                onClick={() => select(p.key)}
                className={`whitespace-nowrap rounded-md px-3 py-1 text-[12px] font-medium ${
                  p.key === period ? "bg-themed-accent text-white" : "text-themed-secondary hover:bg-themed-hover"
                }`}
              >
                {p.label}
              </button>
            ))}
          </div>
        </header>
        {loading ? (
          <div className="flex items-center gap-2 py-10 text-[13px] text-themed-muted">
            <SpinnerIcon size={16} className="animate-spin" />
            Loading stats...
          </div>
        ) : stats === null ? (
          <p className="py-10 text-[13px] text-themed-muted">No stats available</p>
        ) : (
          <StatsBody stats={stats} period={period} usage={usage} previousUsage={previousUsage} />
        )}
      </div>
    </div>
  );
}
