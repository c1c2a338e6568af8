// The charts' colours, read from the active theme's colour variables.
import type { ResponsiveLine } from "@nivo/line";
import type { ComponentProps } from "react";

export type ChartTheme = NonNullable<ComponentProps<typeof ResponsiveLine>["theme"]>;

function cssVar(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

/** The theme's accent colour, which both charts draw in. */
export function readAccent(): string {
  return cssVar("--accent");
}

export function readChartTheme(): ChartTheme {
  const muted = cssVar("--text-muted");
  const border = cssVar("--border");
  return {
    text: { fontSize: 11, fill: muted },
    axis: {
      domain: { line: { stroke: border } },
      ticks: { line: { stroke: border }, text: { fontSize: 10, fill: muted } },
    },
    grid: { line: { stroke: border, strokeOpacity: 0.4 } },
    tooltip: {
      container: {
        background: cssVar("--bg-tertiary"),
        color: cssVar("--text-primary"),
        fontSize: 12,
        borderRadius: "6px",
        boxShadow: "0 4px 12px rgba(0,0,0,.4)",
        border: `1px solid ${border}`,
      },
    },
    crosshair: { line: { stroke: muted, strokeWidth: 1 } },
  };
}
