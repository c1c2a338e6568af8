import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flush, installBridge } from "../../testing/bridge";
import { signedInAs, useAccountStore } from "../account";
import { CoverImage, MEMO_BUDGET_CHARS, resetCoverMemoForTests } from "./CoverImage";

beforeEach(resetCoverMemoForTests);
afterEach(cleanup);

const img = () => document.querySelector("img");
const sent = (b: ReturnType<typeof installBridge>) => b.calls.map((c) => c.cmd);

describe("CoverImage", () => {
  it("shows the placeholder for a cover without id and asks nothing", async () => {
    const bridge = installBridge();
    render(<CoverImage coverArt="" size={300} />);
    await act(flush);
    expect(screen.getByTestId("cover-placeholder")).toBeTruthy();
    expect(bridge.calls).toEqual([]);
  });

  it("loads once per id and size, then shows later instances from the memo without fading", async () => {
    const bridge = installBridge({ get_cover_art_cached: (a) => `data:image/jpeg;base64,${a.id}_${a.size}` });
    render(<CoverImage coverArt="al-42" size={300} />);
    await act(flush);
    expect(img()?.getAttribute("src")).toBe("data:image/jpeg;base64,al-42_300");
    expect(img()?.className).toContain("cover-fade-in");
    cleanup();
    render(<CoverImage coverArt="al-42" size={300} />);
    expect(img()?.className).not.toContain("cover-fade-in");
    render(<CoverImage coverArt="al-42" size={80} />);
    await act(flush);
    expect(bridge.callsOf("get_cover_art_cached")).toEqual([
      { id: "al-42", size: 300 },
      { id: "al-42", size: 80 },
    ]);
  });

  it("asks again for a cover id known under another account: the next server's id may name another picture", async () => {
    useAccountStore.setState({ account: null });
    let server = "first";
    const bridge = installBridge({ get_cover_art_cached: (a) => `data:image/jpeg;base64,${server}_${a.id}` });
    signedInAs("http://first.local", "ann");
    render(<CoverImage coverArt="al-1" size={300} />);
    await act(flush);
    expect(img()?.getAttribute("src")).toBe("data:image/jpeg;base64,first_al-1");
    cleanup();

    server = "second";
    signedInAs("http://second.local", "ann");
    render(<CoverImage coverArt="al-1" size={300} />);
    await act(flush);
    expect(img()?.getAttribute("src")).toBe("data:image/jpeg;base64,second_al-1");
    expect(bridge.callsOf("get_cover_art_cached")).toHaveLength(2);
  });

  it("keeps sources within its budget: the least recently shown cover is dropped and asked for again", async () => {
    // Four covers fill the budget; showing a fifth drops the one shown longest ago.
    const quarter = MEMO_BUDGET_CHARS / 4;
    const bridge = installBridge({ get_cover_art_cached: (a) => `data:${a.id}`.padEnd(quarter, "x") });
    const show = async (id: string) => {
      cleanup();
      render(<CoverImage coverArt={id} size={80} />);
      await act(flush);
      expect(img()?.getAttribute("src")?.startsWith(`data:${id}`)).toBe(true);
    };
    for (const id of ["a", "b", "c", "d", "a", "e", "a", "b"]) await show(id);
    expect(bridge.callsOf("get_cover_art_cached").map((c) => c.id)).toEqual(["a", "b", "c", "d", "e", "b"]);
  });

  it.each([
    ["the server fails the core's request", "Cover art HTTP 503 Service Unavailable"],
    ["the core is not signed in", "App dir not initialized"],
  ])("when %s, asks the artwork search once, then shows the placeholder; never the server's address", async (_name, error) => {
    const bridge = installBridge({
      get_cover_art_cached: () => {
        throw error;
      },
      get_cover_art_url: () => "http://music.local/rest/getCoverArt?id=al-1",
      fetch_external_cover_art: () => {
        throw "No iTunes artwork found";
      },
    });
    render(<CoverImage coverArt="al-1" artist="Ann" albumName="First" size={300} />);
    await act(flush);
    expect(img()).toBeNull();
    expect(screen.getByTestId("cover-placeholder")).toBeTruthy();
    expect(sent(bridge)).toEqual(["get_cover_art_cached", "fetch_external_cover_art"]);
    expect(bridge.callsOf("fetch_external_cover_art")).toEqual([{ artist: "Ann", album: "First", size: 300 }]);

    // The failure is remembered: a later instance asks nothing and shows the placeholder.
    cleanup();
    bridge.calls.length = 0;
    render(<CoverImage coverArt="al-1" artist="Ann" albumName="First" size={300} />);
    await act(flush);
    expect(sent(bridge)).toEqual([]);
    expect(img()).toBeNull();
  });

  it("shows what the artwork search found when the core could not fetch the cover", async () => {
    installBridge({
      get_cover_art_cached: () => {
        throw "Cover art error: connection refused";
      },
      fetch_external_cover_art: () => "data:image/jpeg;base64,found",
    });
    render(<CoverImage coverArt="al-1" artist="Ann" albumName="First" size={300} />);
    await act(flush);
    expect(img()?.getAttribute("src")).toBe("data:image/jpeg;base64,found");
  });

  it("without artist or album, a cover the core could not fetch shows the placeholder and is asked for again later", async () => {
    let serverUp = false;
    const bridge = installBridge({
      get_cover_art_cached: () => {
        if (!serverUp) throw "Cover art error: connection refused";
        return "data:image/jpeg;base64,back";
      },
      get_cover_art_url: () => "http://music.local/rest/getCoverArt?id=al-1",
    });
    render(<CoverImage coverArt="al-1" size={80} />);
    await act(flush);
    expect(img()).toBeNull();
    expect(screen.getByTestId("cover-placeholder")).toBeTruthy();
    cleanup();
    serverUp = true;
    render(<CoverImage coverArt="al-1" size={80} />);
    await act(flush);
    expect(img()?.getAttribute("src")).toBe("data:image/jpeg;base64,back");
    expect(sent(bridge)).toEqual(["get_cover_art_cached", "get_cover_art_cached"]);
  });

  it("asks the core for a few covers at a time; the rest wait their turn", async () => {
    const answer: ((v: string) => void)[] = [];
    const bridge = installBridge({
      get_cover_art_cached: () => new Promise<string>((r) => answer.push(r)),
    });
    render(
      <>
        {Array.from({ length: 10 }, (_, i) => (
          <CoverImage key={i} coverArt={`al-${i}`} size={300} />
        ))}
      </>,
    );
    await act(flush);
    expect(bridge.callsOf("get_cover_art_cached").map((c) => c.id)).toEqual(["al-0", "al-1", "al-2", "al-3"]);
    await act(async () => {
      answer[1]("data:al-1");
      await flush();
    });
    expect(bridge.callsOf("get_cover_art_cached")).toHaveLength(5);
    await act(async () => {
      for (let i = 0; i < 10; i++) {
        answer[i]?.(`data:al-${i}`);
        await flush();
      }
    });
    expect(bridge.callsOf("get_cover_art_cached")).toHaveLength(10);
    expect(document.querySelectorAll("img")).toHaveLength(10);
  });

  it.each([
    ["states too many pixels", "Cover art too large: 20000 x 20000 pixels"],
    ["states no size the core can read", "Cover art refused: its pixel size cannot be read"],
    ["is longer than the core takes", "Cover art read error: the reply is larger than 10485760 bytes"],
  ])("shows the placeholder for a picture that %s, and never its server address", async (_name, refusal) => {
    const bridge = installBridge({
      get_cover_art_cached: () => {
        throw refusal;
      },
      get_cover_art_url: () => "http://music.local/rest/getCoverArt?id=al-1",
    });
    render(<CoverImage coverArt="al-1" artist="Ann" albumName="First" size={300} />);
    await act(flush);
    expect(img()).toBeNull();
    expect(screen.getByTestId("cover-placeholder")).toBeTruthy();
    cleanup();
    render(<CoverImage coverArt="al-1" artist="Ann" albumName="First" size={300} />);
    await act(flush);
    expect(sent(bridge)).toEqual(["get_cover_art_cached"]);
  });

  it("instances of one cover share its lookup and its artwork search", async () => {
    const bridge = installBridge({
      get_cover_art_cached: () => {
        throw "Cover art HTTP 404 Not Found";
      },
      fetch_external_cover_art: () => {
        throw "No iTunes artwork found";
      },
    });
    render(
      <>
        {[0, 1, 2].map((i) => (
          <CoverImage key={i} coverArt="al-3" artist="Ann" albumName="Third" size={80} />
        ))}
      </>,
    );
    await act(flush);
    expect(sent(bridge)).toEqual(["get_cover_art_cached", "fetch_external_cover_art"]);
    expect(screen.getAllByTestId("cover-placeholder")).toHaveLength(3);
  });

  it("a picture the web view cannot decode asks the artwork search once, then shows the placeholder", async () => {
    const bridge = installBridge({
      get_cover_art_cached: () => "data:image/jpeg;base64,AAA",
      fetch_external_cover_art: () => {
        throw "No iTunes artwork found";
      },
    });
    render(<CoverImage coverArt="al-4" artist="Ann" albumName="Fourth" size={80} />);
    await act(flush);
    fireEvent.error(img()!);
    await act(flush);
    expect(screen.getByTestId("cover-placeholder")).toBeTruthy();
    expect(bridge.callsOf("fetch_external_cover_art")).toEqual([{ artist: "Ann", album: "Fourth", size: 80 }]);
  });

  it("a deferred instance looks nothing up until let go, and then shows what another one found", async () => {
    const bridge = installBridge({ get_cover_art_cached: (a) => `data:image/jpeg;base64,${a.id}` });
    const { rerender } = render(<CoverImage coverArt="al-5" size={80} deferLoad />);
    await act(flush);
    expect(sent(bridge)).toEqual([]);
    expect(screen.getByTestId("cover-placeholder")).toBeTruthy();
    render(<CoverImage coverArt="al-5" size={80} />);
    await act(flush);
    rerender(<CoverImage coverArt="al-5" size={80} />);
    await act(flush);
    expect(sent(bridge)).toEqual(["get_cover_art_cached"]);
    expect([...document.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual(Array(2).fill("data:image/jpeg;base64,al-5"));
  });

  it("without artist or album a broken picture turns into the placeholder at once", async () => {
    const bridge = installBridge({ get_cover_art_cached: () => "data:image/jpeg;base64,AAA" });
    render(<CoverImage coverArt="al-2" albumName="Only album" size={80} />);
    await act(flush);
    fireEvent.error(img()!);
    expect(screen.getByTestId("cover-placeholder")).toBeTruthy();
    expect(bridge.callsOf("fetch_external_cover_art")).toEqual([]);
  });

  it("keeps the previous picture while a new key loads, and drops a stale answer", async () => {
    let answer: Record<string, (v: string) => void> = {};
    installBridge({ get_cover_art_cached: (a) => new Promise<string>((r) => (answer[a.id as string] = r)) });
    const { rerender } = render(<CoverImage coverArt="a" size={100} />);
    await act(async () => {
      await flush();
      answer.a("data:a");
      await flush();
    });
    rerender(<CoverImage coverArt="b" size={100} />);
    await act(flush);
    expect(img()?.getAttribute("src")).toBe("data:a");
    rerender(<CoverImage coverArt="c" size={100} />);
    await act(async () => {
      await flush();
      answer.b("data:b");
      await flush();
    });
    expect(img()?.getAttribute("src")).toBe("data:a");
    await act(async () => {
      answer.c("data:c");
      await flush();
    });
    expect(img()?.getAttribute("src")).toBe("data:c");
    answer = {};
  });

  it("without keepPrevious a new key shows what is known, else the placeholder, and fades its picture in", async () => {
    let answer: Record<string, (v: string) => void> = {};
    installBridge({ get_cover_art_cached: (a) => new Promise<string>((r) => (answer[a.id as string] = r)) });
    const { rerender } = render(<CoverImage coverArt="a" size={100} keepPrevious={false} />);
    await act(async () => {
      await flush();
      answer.a("data:a");
      await flush();
    });
    rerender(<CoverImage coverArt="b" size={100} keepPrevious={false} />);
    await act(flush);
    expect(img()).toBeNull();
    expect(screen.getByTestId("cover-placeholder")).toBeTruthy();
    await act(async () => {
      answer.b("data:b");
      await flush();
    });
    expect(img()?.getAttribute("src")).toBe("data:b");
    expect(img()?.className).toContain("cover-fade-in");
    const shownB = img();
    // Back to a known cover: at once, without fading, in an element of its own.
    rerender(<CoverImage coverArt="a" size={100} keepPrevious={false} />);
    expect(img()?.getAttribute("src")).toBe("data:a");
    expect(img()?.className).not.toContain("cover-fade-in");
    expect(img()).not.toBe(shownB);
    answer = {};
  });
});
