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

type Fill = (children: ReactNode) => ReactNode;

const asIs: Fill = (children) => children;

/**
 * The elements of a reply. `fill` puts the action buttons into an element's text; code shows its
 * text as written, so there a link shows as its own text (`literal`).
 */
function styledComponents(fill: Fill, literal: Fill): Components {
  return {
    ...safety,
    p: ({ children }) => <p className="mb-2 last:mb-0">{fill(children)}</p>,
    strong: ({ children }) => <strong className="font-semibold text-themed-primary">{fill(children)}</strong>,
    em: ({ children }) => <em className="italic">{fill(children)}</em>,
    ul: ({ children }) => <ul className="mb-2 list-disc pl-5 last:mb-0">{children}</ul>,
    ol: ({ children }) => <ol className="mb-2 list-decimal pl-5 last:mb-0">{children}</ol>,
    li: ({ children }) => <li className="mb-0.5">{fill(children)}</li>,
    // A block of code keeps its lines as they are and scrolls sideways inside the bubble.
    pre: ({ children }) => <pre className="my-2 max-w-full overflow-x-auto rounded bg-themed-tertiary">{children}</pre>,
    code: ({ className, children }) =>
      className?.startsWith("language-") ? (
        <code className="block w-max min-w-full whitespace-pre p-2 font-mono text-[12px]">{literal(children)}</code>
      ) : (
        <code className="rounded bg-themed-tertiary px-1 font-mono text-[12px]">{literal(children)}</code>
      ),
    h1: ({ children }) => <h4 className="mb-1 mt-2 font-semibold text-themed-primary">{fill(children)}</h4>,
    h2: ({ children }) => <h4 className="mb-1 mt-2 font-semibold text-themed-primary">{fill(children)}</h4>,
    h3: ({ children }) => <h4 className="mb-1 mt-2 font-semibold text-themed-primary">{fill(children)}</h4>,
    hr: () => <hr className="my-2 border-themed" />,
    blockquote: ({ children }) => (
      <blockquote className="mb-2 border-l-2 border-themed pl-3 text-themed-muted">{children}</blockquote>
    ),
  };
}

const styled = styledComponents(asIs, asIs);

/** Replaces the placeholders in the direct text children by what `put` makes of their links. */
function replacePlaceholders(children: ReactNode, links: readonly ActionLink[], put: (link: ActionLink, key: string) => ReactNode): ReactNode {
  return Children.map(children, (child) => {
    if (typeof child !== "string") return child;
    const parts = child.split(new RegExp(PLACEHOLDER.source, "g"));
    // split with one capture group: text, index, text, index, ..., text
    return parts.map((part, i) => {
      if (i % 2 === 0) return part;
      const link = links[Number(part)];
      return link ? put(link, `l${i}`) : `\uFFFC${part}\uFFFC`;
    });
  });
}

function actionComponents(links: readonly ActionLink[]): Components {
  return styledComponents(
    (children) => replacePlaceholders(children, links, (link, key) => <ActionLinkButton key={key} link={link} />),
    (children) => replacePlaceholders(children, links, (link) => `{{${link.type}:${link.id}:${link.label}}}`),
  );
}

export function ReplyBubble({ text }: { text: string }) {
  const action = extractActionLinks(text);
  return (
    // A word or address longer than the bubble is broken where it reaches the edge.
    <div
      className="min-w-0 max-w-[90%] self-start rounded-lg bg-themed-tertiary px-3 py-2 text-[13px] leading-relaxed text-themed-secondary [overflow-wrap:anywhere]"
      data-testid="reply-bubble"
    >
      {action ? (
        <Markdown components={actionComponents(action.links)}>{action.text}</Markdown>
      ) : (
        <Markdown components={styled}>{text}</Markdown>
      )}
    </div>
  );
}
