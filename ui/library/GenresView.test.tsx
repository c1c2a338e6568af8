import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNavStore } from "../base/navStore";
import type { Genre } from "../base/types";
import { flush, installBridge } from "../testing/bridge";
import { resetFrameStores } from "../testing/stores";
import { GenresView } from "./GenresView";

beforeEach(resetFrameStores);
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const genre = (value: string, song_count: number): Genre => ({ value, song_count, album_count: 1 });

describe("GenresView", () => {
  it("shows Loading... until the answer, then one button per genre in the answer's order", async () => {
    let answer: (g: Genre[]) => void = () => {};
    installBridge({ get_genres: () => new Promise((r) => (answer = r)) });
    render(<GenresView />);
    expect(screen.getByText("Loading...")).toBeTruthy();
    expect(screen.getByText("0 genres")).toBeTruthy();
    await act(async () => {
      answer([genre("Rock", 12), genre("Jazz", 1)]);
      await flush();
    });
    expect(screen.getByText("2 genres")).toBeTruthy();
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["Rock12 tracks", "Jazz1 track"]);
    fireEvent.click(buttons[1]);
    expect(useNavStore.getState()).toMatchObject({ view: "genre-detail", selectedGenre: "Jazz" });
  });

  it.each<[string, () => Genre[], unknown[][]]>([
    ["no genres", () => [], []],
    ["a failure", () => { throw "Cache not initialized"; }, [["Load genres error:", "Cache not initialized"]]],
  ])("%s ends the loading with No genres found.", async (_name, handler, logged) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    installBridge({ get_genres: handler });
    render(<GenresView />);
    await act(flush);
    expect(screen.getByText("No genres found.")).toBeTruthy();
    expect(screen.queryByText("Loading...")).toBeNull();
    expect(error.mock.calls).toEqual(logged);
  });

  it("marks the genre that is open", async () => {
    installBridge({ get_genres: () => [genre("Rock", 2), genre("Jazz", 3)] });
    useNavStore.setState({ selectedGenre: "Jazz" });
    render(<GenresView />);
    await act(flush);
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("data-active"))).toEqual(["false", "true"]);
  });
});
