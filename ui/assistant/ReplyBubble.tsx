// A reply of the assistant: Markdown, or "action text" whose {{type:id:label}} links become
// buttons. Nothing in a reply can load an image or navigate the window: images show their
// alternative text, and links open in the desktop's handler or show as text.
import { Children, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import { isExternalAddress, openExternal } from "../base/external";
import { ActionLinkButton } from "./ActionLinkButton";
import { extractActionLinks, PLACEHOLDER, type ActionLink } from "./displayItems";

function SafeLink({ href, children }: { href?: string; children?: ReactNode }) {
  if (!isExternalAddress(href)) return <span>{children}</span>;
  return (
    <a
      href={href}
      className="text-themed-accent underline"
      onClick={(e) => {
        e.preventDefault();
        openExternal(href).catch((err) => console.error("Open link error:", err));
      }}
    >
      {children}
    </a>
  );
}

const safety: Components = {
  a: ({ href, children }) => <SafeLink href={href}>{children}</SafeLink>,
  img: ({ alt }) => (alt ? <span>{alt}</span> : null),
};

const styled: Components = {
  ...safety,
  p: ({ children }) => <p className="mb-2 last:mb-0">{children}</p>,
  strong: ({ children }) => <strong className="font-semibold text-themed-primary">{children}</strong>,
  em: ({ children }) => <em className="italic">{children}</em>,
  ul: ({ children }) => <ul className="mb-2 list-disc pl-5 last:mb-0">{children}</ul>,
  ol: ({ children }) => <ol className="mb-2 list-decimal pl-5 last:mb-0">{children}</ol>,
  li: ({ children }) => <li className="mb-0.5">{children}</li>,
  code: ({ className, children }) =>
    className?.startsWith("language-") ? (
      <code className="my-2 block overflow-x-auto whitespace-pre rounded bg-themed-tertiary p-2 font-mono text-[12px]">
        {children}
      </code>
    ) : (
      <code className="rounded bg-themed-tertiary px-1 font-mono text-[12px]">{children}</code>
    ),
  h1: ({ children }) => <h4 className="mb-1 mt-2 font-semibold text-themed-primary">{children}</h4>,
  h2: ({ children }) => <h4 className="mb-1 mt-2 font-semibold text-themed-primary">{children}</h4>,
  h3: ({ children }) => <h4 className="mb-1 mt-2 font-semibold text-themed-primary">{children}</h4>,
  hr: () => <hr className="my-2 border-themed" />,
  blockquote: ({ children }) => (
    <blockquote className="mb-2 border-l-2 border-themed pl-3 text-themed-muted">{children}</blockquote>
  ),
};

/** Replaces the placeholders in the direct text children by their buttons. */
function withButtons(children: ReactNode, links: readonly ActionLink[]): ReactNode {
  return Children.map(children, (child) => {
    if (typeof child !== "string") return child;
    const parts = child.split(new RegExp(PLACEHOLDER.source, "g"));
    // split with one capture group: text, index, text, index, ..., text
    return parts.map((part, i) => {
      if (i % 2 === 0) return part;
      const link = links[Number(part)];
      return link ? <ActionLinkButton key={`l${i}`} link={link} /> : `\uFFFC${part}\uFFFC`;
    });
  });
}

function actionComponents(links: readonly ActionLink[]): Components {
  return {
    ...safety,
    p: ({ children }) => <p className="mb-2 last:mb-0">{withButtons(children, links)}</p>,
    li: ({ children }) => <li>{withButtons(children, links)}</li>,
  };
}

export function ReplyBubble({ text }: { text: string }) {
  const action = extractActionLinks(text);
  return (
    <div className="max-w-[90%] self-start rounded-lg bg-themed-tertiary px-3 py-2 text-[13px] leading-relaxed text-themed-secondary" data-testid="reply-bubble">
      {action ? (
        <Markdown components={actionComponents(action.links)}>{action.text}</Markdown>
      ) : (
        <Markdown components={styled}>{text}</Markdown>
      )}
    </div>
  );
}
