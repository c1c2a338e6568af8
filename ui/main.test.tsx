import { describe, expect, it } from "vitest";
import { installBridge } from "./testing/bridge";

describe("page start", () => {
  it("has the sign-in screen in the document as soon as the script has run", async () => {
    installBridge();
    document.body.innerHTML = '<div id="root"></div>';
    await import("./main");
    // No timer or animation frame has run yet: whatever the first paint shows is here now.
    expect(document.getElementById("root")!.textContent).toContain("Connect to Navidrome");
  });
});
