// The settings and sign-in screen: theme, display, the assistant's key, model and usage, the
// server form, the manual sync and logging out.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { assistantModels } from "../base/models";
import { periodUsage, useUsageStore } from "../assistant/usage";
import { formatCost, formatCount } from "../base/format";
import { EyeIcon, EyeOffIcon } from "../base/icons";
import { selectSyncMessage, selectSyncing, useLibraryStore } from "../library/libraryStore";
import { readPassword } from "../base/secrets";
import { readSavedSignIn, selectConnected, selectLogOutError, selectSignInError, useSessionStore } from "./sessionStore";
import { useSettingsStore } from "../base/settingsStore";
import { THEMES, useThemeStore } from "../base/themes";

/** The AI vendor's console, named in the key field's help line. */
const AI_CONSOLE_HOST = "console.anthropic.com";
const AI_KEY_PLACEHOLDER = "sk-ant-...";
const SERVER_URL_PLACEHOLDER = "https://music.example.com";
/** Said when the address has no http:// or https:// in front; the core reads no other. */
export const ADDRESS_HINT = `Type the whole address, starting with http:// or https:// (for example ${SERVER_URL_PLACEHOLDER}).`;
const HAS_SCHEME = /^https?:\/\//i;

/** Brings an element into the screen's view, as little as it takes. */
function reveal(el: Element | null) {
  el?.scrollIntoView?.({ block: "nearest" });
}

const FIELD =
  "input-themed w-full rounded-lg border px-4 py-[10px] text-[14px] outline-none transition-colors";
const HEADING = "mb-4 text-[24px] font-bold text-themed-primary";

function ThemeSection() {
  const themeId = useThemeStore((s) => s.themeId);
  const setTheme = useThemeStore((s) => s.setTheme);
  return (
    <>
      <h2 className={HEADING}>Theme</h2>
      {/* One column where the card is too narrow for two themes' names and colours side by side. */}
      <div className="mb-8 grid grid-cols-1 gap-3 @min-[300px]:grid-cols-2">
        {THEMES.map((t) => (
          <button
            key={t.id}
            type="button"
            data-theme-id={t.id}
            onClick={() => setTheme(t.id)}
            className="flex flex-col items-start gap-2 rounded-lg border p-3 text-left"
            style={{
              background: t.colors["--bg-primary"],
              borderColor: t.id === themeId ? "var(--accent)" : "var(--border)",
            }}
          >
            <span className="text-[13px] font-medium" style={{ color: t.colors["--text-primary"] }}>
              {t.name}
            </span>
            <span className="flex gap-[6px]">
              {(["--bg-primary", "--bg-secondary", "--accent", "--text-primary", "--text-muted"] as const).map((v) => (
                <span
                  key={v}
                  className="h-4 w-4 rounded-full border border-black/10"
                  style={{ background: t.colors[v] }}
                />
              ))}
            </span>
          </button>
        ))}
      </div>
    </>
  );
}

function DisplaySection() {
  const on = useSettingsStore((s) => s.showTrackListArt);
  const setOn = useSettingsStore((s) => s.setShowTrackListArt);
  return (
    <>
      <h2 className={HEADING}>Display</h2>
      <div className="mb-8 flex items-center justify-between">
        <span className="text-[14px] text-themed-secondary">Show album art in track lists</span>
        <button
          type="button"
          role="switch"
          aria-checked={on}
          onClick={() => setOn(!on)}
          className={`relative h-6 w-10 shrink-0 rounded-full transition-colors ${on ? "bg-themed-accent" : "bg-themed-tertiary"}`}
        >
          <span
            className={`absolute left-[2px] top-[2px] h-5 w-5 rounded-full bg-white transition-transform ${on ? "translate-x-4" : ""}`}
          />
        </button>
      </div>
    </>
  );
}

function AssistantSection() {
  const apiKey = useSettingsStore((s) => s.anthropicApiKey);
  const setApiKey = useSettingsStore((s) => s.setAnthropicApiKey);
  const model = useSettingsStore((s) => s.cadenzoModel);
  const setModel = useSettingsStore((s) => s.setCadenzoModel);
  const log = useUsageStore((s) => s.log);
  const clearUsage = useUsageStore((s) => s.clearUsage);
  const [showKey, setShowKey] = useState(false);
  const totals = periodUsage(log, "all");

  return (
    <>
      <h2 className={HEADING}>Cadenzo</h2>
      <div className="mb-8 flex flex-col gap-3">
        <p className="text-[12px] text-themed-muted">
          Enter your Anthropic API key to enable Cadenzo. Get one at{" "}
          <span className="text-themed-accent">{AI_CONSOLE_HOST}</span>
        </p>
        <div className="relative">
          <input
            type={showKey ? "text" : "password"}
            value={apiKey}
            placeholder={AI_KEY_PLACEHOLDER}
            onChange={(e) => setApiKey(e.target.value)}
            className={FIELD}
            autoComplete="off"
            data-testid="api-key"
          />
          <button
            type="button"
            onClick={() => setShowKey(!showKey)}
            className="absolute right-3 top-1/2 -translate-y-1/2 text-themed-muted hover:text-themed-primary"
          >
            {showKey ? <EyeOffIcon size={16} /> : <EyeIcon size={16} />}
          </button>
        </div>
        {apiKey !== "" && <p className="text-[12px] text-green-400">API key configured</p>}
        <div>
          <label htmlFor="hv-model" className="mb-1.5 block text-[12px] text-themed-muted">
            Model
          </label>
          <select id="hv-model" value={model} onChange={(e) => setModel(e.target.value)} className={`${FIELD} pr-10`}>
            {assistantModels.map((m) => (
              <option key={m.id} value={m.id}>
                {`${m.label} — $${m.costPerMInput}/$${m.costPerMOutput} per M tokens`}
              </option>
            ))}
          </select>
        </div>
        {totals.requests > 0 && (
          <div className="flex flex-col gap-2 rounded-lg bg-themed-tertiary p-3" data-testid="usage-box">
            <div className="flex items-center justify-between">
              <span className="text-[12px] font-medium text-themed-primary">Usage</span>
              <button type="button" onClick={clearUsage} className="text-[11px] text-themed-muted hover:text-themed-primary">
                Reset
              </button>
            </div>
            <div className="grid grid-cols-3 gap-2">
              {(
                [
                  ["Requests", String(totals.requests)],
                  ["Tokens", formatCount(totals.inputTokens + totals.outputTokens)],
                  ["Cost", formatCost(totals.cost)],
                ] as const
              ).map(([caption, value]) => (
                <div key={caption}>
                  <div className="text-[11px] text-themed-muted">{caption}</div>
                  <div className="text-[14px] font-medium text-themed-primary">{value}</div>
                </div>
              ))}
            </div>
          </div>
        )}
      </div>
    </>
  );
}

interface FormFieldProps {
  id: string;
  /** Shown under the field, in the error colour: what to type instead. */
  problem?: string | null;
  name: string;
  type: "url" | "text" | "password";
  autoComplete: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  children: ReactNode;
}

/** One labelled field of the sign-in form. */
function FormField({ id, problem, children, onChange, ...input }: FormFieldProps) {
  const note = useRef<HTMLParagraphElement>(null);
  useEffect(() => reveal(note.current), [problem]);
  return (
    <div>
      <label htmlFor={id} className="mb-1.5 block text-[14px] text-themed-secondary">
        {children}
      </label>
      <input
        id={id}
        {...input}
        aria-invalid={problem ? true : undefined}
        aria-describedby={problem ? `${id}-problem` : undefined}
        onChange={(e) => onChange(e.target.value)}
        className={FIELD}
      />
      {problem && (
        <p ref={note} id={`${id}-problem`} className="mt-1.5 scroll-my-6 text-[14px] text-themed-error" data-testid="field-problem">
          {problem}
        </p>
      )}
    </div>
  );
}

export function SettingsScreen() {
  const connect = useSessionStore((s) => s.connect);
  const logOutOfSession = useSessionStore((s) => s.logOut);
  const error = useSessionStore(selectSignInError);
  const logOutError = useSessionStore(selectLogOutError);
  const connected = useSessionStore(selectConnected);
  const syncing = useLibraryStore(selectSyncing);
  const syncMessage = useLibraryStore(selectSyncMessage);
  const syncLibrary = useLibraryStore((s) => s.syncLibrary);

  const [saved] = useState(readSavedSignIn);
  const [url, setUrl] = useState(saved.url);
  const [username, setUsername] = useState(saved.username);
  const [password, setPassword] = useState("");
  const [connecting, setConnecting] = useState(false);
  const [addressProblem, setAddressProblem] = useState<string | null>(null);
  // The form sits under the theme and assistant sections: what a sign-in ends in (its error, the
  // button's state) is brought into view, also when the automatic sign-in at start fails.
  const outcome = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (error !== null) reveal(outcome.current);
  }, [error]);

  useEffect(() => {
    let live = true;
    readPassword()
      .then((p) => {
        if (live && p !== null) setPassword((typed) => (typed === "" ? p : typed));
      })
      .catch((e) => console.error("Read password error:", e));
    return () => {
      live = false;
    };
  }, []);

  const blocked = connecting || url === "" || username === "";

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    if (blocked) return;
    if (!HAS_SCHEME.test(url)) {
      setAddressProblem(ADDRESS_HINT);
      return;
    }
    setConnecting(true);
    reveal(outcome.current);
    try {
      await connect(url, username, password);
    } finally {
      setConnecting(false);
    }
  };

  const logOut = () => {
    setPassword("");
    void logOutOfSession();
  };

  const bigButton = "w-full rounded-lg py-[10px] text-[14px] font-medium";

  return (
    <div className="flex h-full w-full justify-center overflow-y-auto">
      <div className="@container my-auto w-full max-w-[448px] rounded-2xl bg-themed-secondary p-8">
        <ThemeSection />
        <DisplaySection />
        <AssistantSection />
        <h2 className={`${HEADING} mb-6`}>{connected ? "Server Settings" : "Connect to Navidrome"}</h2>
        {/* The page checks the address itself: the engine's own check of a web address blocks
            the form without a word where it shows no bubble. */}
        <form className="flex flex-col gap-4" onSubmit={onSubmit} noValidate>
          <FormField id="hv-server-url" name="url" type="url" autoComplete="url" placeholder={SERVER_URL_PLACEHOLDER}
            value={url} problem={addressProblem} onChange={(v) => {
              setUrl(v);
              setAddressProblem(null);
            }}>
            Server URL
          </FormField>
          <FormField id="hv-username" name="username" type="text" autoComplete="username" placeholder="username"
            value={username} onChange={setUsername}>
            Username
          </FormField>
          <FormField id="hv-password" name="password" type="password" autoComplete="current-password"
            placeholder="password" value={password} onChange={setPassword}>
            Password
          </FormField>
          <div ref={outcome} className="flex scroll-my-6 flex-col gap-4">
            {error !== null && (
              <p className="text-[14px] text-themed-error" data-testid="connect-error">
                {error}
              </p>
            )}
            <button type="submit" disabled={blocked} className={`btn-accent ${bigButton} disabled:opacity-50`}>
              {connecting ? "Connecting..." : connected ? "Reconnect" : "Connect"}
            </button>
          </div>
        </form>
        {connected && (
          <div className="mt-4 flex flex-col gap-3 border-top-themed pt-4">
            <button
              type="button"
              disabled={syncing}
              onClick={() => void syncLibrary()}
              className={`${bigButton} bg-themed-tertiary text-themed-primary disabled:opacity-50`}
            >
              {syncing ? "Syncing..." : "Sync Library to Local Cache"}
            </button>
            {syncMessage !== "" && <p className="text-[14px] text-themed-secondary">{syncMessage}</p>}
            <button type="button" onClick={logOut} className={`btn-outline-themed ${bigButton}`}>
              Log Out &amp; Clear Saved Credentials
            </button>
            {logOutError !== null && (
              <p className="text-[14px] text-themed-error" data-testid="logout-error">
                {logOutError}
              </p>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
